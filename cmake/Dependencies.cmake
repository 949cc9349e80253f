# kmr_dependencies: jsoncpp and pugixml, compiled from their release archives into the namespace kmr.
# Their headers are served, and installed, as <kmr/json/...> and <kmr/pugixml/...>.

set(KMR_DOWNLOAD_DIR ${PROJECT_SOURCE_DIR}/build/downloads CACHE PATH
  "Where the dependencies' archives are looked for and downloaded to")
set(KMR_DEPENDENCY_DIR ${PROJECT_BINARY_DIR}/dependencies)
set(jsoncpp ${KMR_DEPENDENCY_DIR}/jsoncpp-1.9.5)
set(pugixml ${KMR_DEPENDENCY_DIR}/pugixml-1.13)

function(kmr_unpack archive url sha256)
  set(path ${KMR_DOWNLOAD_DIR}/${archive})
  if(NOT EXISTS ${path})
    file(DOWNLOAD ${url} ${path}.part TLS_VERIFY ON STATUS status)
    if(NOT status MATCHES "^0;")
      message(FATAL_ERROR "Cannot download ${url}: ${status}")
    endif()
    file(RENAME ${path}.part ${path})
  endif()
  file(SHA256 ${path} actual)
  if(NOT actual STREQUAL sha256)
    message(FATAL_ERROR "${path} has the SHA-256 sum ${actual} instead of ${sha256}")
  endif()
  file(ARCHIVE_EXTRACT INPUT ${path} DESTINATION ${KMR_DEPENDENCY_DIR})
endfunction()

# Inserts `addition` before the first `anchor` that follows the text `after`.
function(kmr_insert path after anchor addition)
  file(READ ${path} text)
  string(FIND "${text}" "${after}" start)
  string(SUBSTRING "${text}" ${start} -1 rest)
  string(FIND "${rest}" "${anchor}" offset)
  if(offset EQUAL -1)
    message(FATAL_ERROR "Cannot patch ${path}: it has no '${anchor}'")
  endif()
  math(EXPR position "${start} + ${offset}")
  string(SUBSTRING "${text}" 0 ${position} head)
  string(SUBSTRING "${text}" ${position} -1 tail)
  file(WRITE ${path} "${head}${addition}${tail}")
endfunction()

# Replaces every `old` by `new`.
function(kmr_replace path old new)
  file(READ ${path} text)
  string(FIND "${text}" "${old}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "Cannot patch ${path}: it has no '${old}'")
  endif()
  string(REPLACE "${old}" "${new}" text "${text}")
  file(WRITE ${path} "${text}")
endfunction()

function(kmr_prepare_jsoncpp)
  kmr_unpack(libjsoncpp_1.9.5.orig.tar.gz
    https://github.com/open-source-parsers/jsoncpp/archive/1.9.5.tar.gz
    f409856e5920c18d0c2fb85276e24ee607d2a09b5e7d5f0a371368903c275da2)
  kmr_insert(${jsoncpp}/include/json/config.h "" "#if !defined(JSON_API)"
    "#include <kmr/KExport.h>\n#define JSON_API KMR_API\n")
  # The ten conversions stand together; src/base/KJson.cpp supplies them instead.
  kmr_insert(${jsoncpp}/src/lib_json/json_value.cpp "" "String Value::asString() const" "#if 0\n")
  kmr_insert(${jsoncpp}/src/lib_json/json_value.cpp "" "bool Value::isConvertibleTo(" "#endif\n")
  # Both readers report a document nested too deep as malformed, where jsoncpp throws.
  kmr_replace(${jsoncpp}/src/lib_json/json_reader.cpp
    "throwRuntimeError(\"Exceeded stackLimit in readValue().\");"
    "{\n    Token deepest{tokenError, current_, current_};\n    return addError(\"Exceeded stackLimit in readValue().\", deepest);\n  }")
  # The place of an error in a document that ends in a CR was sought one byte beyond its end.
  kmr_replace(${jsoncpp}/src/lib_json/json_reader.cpp
    "if (*current == '\\n')" "if (current != end_ && *current == '\\n')")
  file(COPY ${jsoncpp}/include/json DESTINATION ${KMR_DEPENDENCY_DIR}/include/kmr)
endfunction()

function(kmr_prepare_pugixml)
  kmr_unpack(pugixml_1.13.orig.tar.gz
    https://github.com/zeux/pugixml/archive/v1.13.tar.gz
    5c5ad5d7caeb791420408042a7d88c2c6180781bf218feca259fd9d840a888e1)
  set(header ${pugixml}/src/pugixml.hpp)
  kmr_insert(${header} "" "#ifndef PUGIXML_API"
    "#include <kmr/KExport.h>\n#define PUGIXML_API KMR_API\n")
  # Only declarations: src/base/KXml.cpp defines these members and <kmr/KXml.h> describes them.
  foreach(class xml_attribute xml_text)
    kmr_insert(${header} "class PUGIXML_CLASS ${class}\n" "long long as_llong("
      "long long as_int64(long long def = 0) const;
\t\tunsigned long long as_uint64(unsigned long long def = 0) const;\n\t\t")
  endforeach()
  foreach(type int "unsigned int" double bool long "unsigned long" "long long" "unsigned long long")
    kmr_insert(${header} "class PUGIXML_CLASS xml_node\n" "bool set_value(const char_t* rhs);"
      "bool set_value(${type} rhs);\n\t\t")
  endforeach()
  file(COPY ${header} ${pugixml}/src/pugiconfig.hpp
    DESTINATION ${KMR_DEPENDENCY_DIR}/include/kmr/pugixml)
endfunction()

set(stamp ${KMR_DEPENDENCY_DIR}/prepared)
if("${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${stamp}")
  file(REMOVE_RECURSE ${KMR_DEPENDENCY_DIR})
  kmr_prepare_jsoncpp()
  kmr_prepare_pugixml()
  file(TOUCH ${stamp})
endif()

add_library(kmr_dependencies OBJECT
  ${jsoncpp}/src/lib_json/json_reader.cpp
  ${jsoncpp}/src/lib_json/json_value.cpp
  ${jsoncpp}/src/lib_json/json_writer.cpp
  ${pugixml}/src/pugixml.cpp)
target_include_directories(kmr_dependencies PRIVATE ${PROJECT_SOURCE_DIR}/include ${jsoncpp}/include)
target_compile_definitions(kmr_dependencies PRIVATE KMR_BUILDING Json=kmr::Json pugi=kmr::pugi)

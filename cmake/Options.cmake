# kmr_options: how our own code is compiled. Every target of the project links it; hosts do not.

option(KMR_WARNINGS_AS_ERRORS "Fail the build on a warning in our own code" OFF)

add_library(kmr_options INTERFACE)
target_link_libraries(kmr_options INTERFACE Threads::Threads)

if(MSVC)
  # 4251 and 4275: exported classes have standard-library members. 4250: virtual inheritance.
  target_compile_options(kmr_options INTERFACE
    /W4 /utf-8 /permissive- /wd4250 /wd4251 /wd4275 $<$<BOOL:${KMR_WARNINGS_AS_ERRORS}>:/WX>)
  target_compile_definitions(kmr_options INTERFACE _CRT_SECURE_NO_WARNINGS)
else()
  target_compile_options(kmr_options INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Wold-style-cast
    -Woverloaded-virtual $<$<BOOL:${KMR_WARNINGS_AS_ERRORS}>:-Werror>)
endif()

# Clang checks the locks against what their declarations say they guard (include/kmr/KThreadSafety.h).
# A finding is a fault whatever else is allowed.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(kmr_options INTERFACE -Wthread-safety -Werror=thread-safety)
endif()

if(WIN32)
  target_compile_definitions(kmr_options INTERFACE
    _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX=1 __USE_MINGW_ANSI_STDIO=1)
endif()

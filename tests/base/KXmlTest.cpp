#include <gmock/gmock.h>

#include <climits>
#include <sstream>

#include <kmr/KXml.h>

namespace kmr::test {
namespace {

TEST(Xml, ReadsSixtyFourBitDecimalsFromAttributesAndTexts) {
    const struct {
        const char* text;
        long long asSigned;
        unsigned long long asUnsigned;
    } cases[] = {
        {"9223372036854775807", LLONG_MAX, LLONG_MAX},
        {"18446744073709551615", LLONG_MAX, ULLONG_MAX},
        {"-99999999999999999999", LLONG_MIN, ULLONG_MAX},
        {"-1", -1, ULLONG_MAX},
        {" +42abc", 42, 42},
        {"0x10", 0, 0},
        {"abc", 0, 0},
    };
    for (const auto& [text, asSigned, asUnsigned] : cases) {
        SCOPED_TRACE(text);
        pugi::xml_document document;
        pugi::xml_node node = document.append_child("n");
        node.append_attribute("a") = text;
        node.append_child(pugi::node_cdata).set_value(text);
        EXPECT_EQ(node.attribute("a").as_int64(7), asSigned);
        EXPECT_EQ(node.attribute("a").as_uint64(7), asUnsigned);
        EXPECT_EQ(node.text().as_int64(7), asSigned);
        EXPECT_EQ(node.text().as_uint64(7), asUnsigned);
    }
}

TEST(Xml, GivesTheDefaultOnlyWhenThereIsNoText) {
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string("<n empty=''/>"));
    pugi::xml_node node = document.child("n");
    EXPECT_EQ(node.attribute("missing").as_int64(7), 7);
    EXPECT_EQ(node.append_attribute("unset").as_uint64(7), 7u);
    EXPECT_EQ(node.text().as_int64(7), 7);
    EXPECT_EQ(node.attribute("empty").as_int64(7), 0);
}

TEST(Xml, StoresTypedValuesWhereANodeHasAValue) {
    pugi::xml_document document;
    pugi::xml_node element = document.append_child("n");
    pugi::xml_node comment = document.append_child(pugi::node_comment);
    const auto stored = [&](auto value) {
        EXPECT_FALSE(element.set_value(value));
        EXPECT_FALSE(pugi::xml_node().set_value(value));
        return comment.set_value(value) ? comment.value() : "refused";
    };
    EXPECT_STREQ(stored(-5), "-5");
    EXPECT_STREQ(stored(UINT_MAX), "4294967295");
    EXPECT_STREQ(stored(LLONG_MIN), "-9223372036854775808");
    EXPECT_STREQ(stored(ULLONG_MAX), "18446744073709551615");
    EXPECT_STREQ(stored(std::size_t{12}), "12");
    EXPECT_STREQ(stored(0.123456789), "0.123457");
    EXPECT_STREQ(stored(1e21), "1e+21");
    EXPECT_STREQ(stored(true), "true");

    element.append_attribute("a") = ULLONG_MAX;
    EXPECT_TRUE(element.text().set(LLONG_MIN));
    EXPECT_STREQ(element.attribute("a").value(), "18446744073709551615");
    EXPECT_STREQ(element.child_value(), "-9223372036854775808");
}

TEST(Xml, AStringWriterCollectsWhatAStreamWouldGet) {
    pugi::xml_document document;
    document.append_child("n").text() = std::string(20'000, 'x').c_str();
    std::ostringstream expected;
    document.save(expected, "\t", pugi::format_default, pugi::encoding_utf16_le);

    pugi::xml_string_writer writer;
    writer.write("stale", 5);
    writer.reset();
    document.save(writer, "\t", pugi::format_default, pugi::encoding_utf16_le);
    EXPECT_EQ(writer.result(), expected.str());
}

TEST(Xml, AMemoryWriterKeepsWhatFitsAndCountsEverything) {
    const std::string text = "0123456789ab";
    pugi::xml_memory_writer writer;
    for (const std::size_t capacity : {0, 1, 6, 12, 13, 20}) {
        SCOPED_TRACE(capacity);
        std::vector<char> buffer(capacity, '.');
        writer.reset(buffer.data(), capacity);
        for (std::size_t i = 0; i < text.size(); i += 4) writer.write(&text[i], 4);
        writer.write_finish();

        const std::string kept = capacity == 0 ? "" : text.substr(0, capacity - 1);
        EXPECT_EQ(writer.need_size(), text.size());
        EXPECT_EQ(writer.written_size(), kept.size());
        EXPECT_EQ(capacity == 0 ? "" : writer.result(), kept);
    }
}

TEST(Xml, TheCountOfAMemoryWriterDoesNotWrap) {
    char buffer[4];
    pugi::xml_memory_writer writer(buffer, sizeof(buffer));
    writer.write("abc", 3);
    writer.write("dropped unread", SIZE_MAX - 1);
    writer.write_finish();
    EXPECT_EQ(writer.need_size(), SIZE_MAX);
    EXPECT_STREQ(buffer, "abc");
}

}  // namespace
}  // namespace kmr::test

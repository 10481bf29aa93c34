#pragma once

// Helpers shared by the XML tests: scratch folders, file texts, the tree dump that Python's
// xml.etree also prints, and the two outside checks (xmllint and xml.etree).
#include "vort/xml/Xml.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/CommandOutput.h"

namespace XmlTest
{

inline std::string Fixture(const std::string& name)
{
    return std::string(KX_TEST_DATA_DIR) + "/xml/" + name;
}

inline std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A fresh folder under the system's temporary folder, removed at the end of the test.
class ScratchFolder
{
public:
    ScratchFolder()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path =
            std::filesystem::temp_directory_path() / ("kx_xml_" + std::string(info->test_suite_name()) + "_" +
                                                      info->name() + "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~ScratchFolder() { std::filesystem::remove_all(path); }
    std::string File(const std::string& name) const { return (path / name).string(); }
    std::filesystem::path path;
};

inline std::string Hex(const std::string& s)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s)
    {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The element and attribute tree in the form tests/data/xml/etree_tree.py prints.
inline void DumpTree(const VORT::Xml::CXmlElement& e, int depth, std::string& out)
{
    out += std::string(static_cast<size_t>(depth), '.') + e.GetName(false);
    std::vector<std::pair<std::string, std::string>> attributes;
    for (const auto& a : e.Attributes())
        attributes.emplace_back(a->GetName(false), a->GetText(false));
    std::sort(attributes.begin(), attributes.end());
    for (const auto& [name, value] : attributes)
        out += " " + name + "=" + Hex(value);
    out += "\n";
    for (const auto& child : e.Children())
        DumpTree(*child, depth + 1, out);
}

inline std::string DumpTree(const VORT::Xml::CXmlElement& e)
{
    std::string out;
    DumpTree(e, 0, out);
    return out;
}

// Output and errors of a command, with its exit status.
inline std::string RunCommand(const std::string& command, int& status)
{
    return KXTestSupport::CommandOutput(command + " 2>&1", &status);
}

// xmllint accepts the file, and Python's xml.etree reads the same element and attribute tree as
// the library does from the same file.
inline void ExpectWellFormedAndSameTree(const std::string& path)
{
    int status = 0;
    const std::string lint = RunCommand("xmllint --noout '" + path + "'", status);
    EXPECT_EQ(status, 0) << "xmllint refused " << path << ":\n" << lint << "\n" << ReadBytes(path);

    VORT::Xml::CXmlDocument document;
    document.LoadFile(path);
    ASSERT_NE(document.root, nullptr) << path;
    const std::string python = RunCommand(
        "/usr/bin/python3 '" + std::string(KX_TEST_DATA_DIR) + "/xml/etree_tree.py' '" + path + "'", status);
    ASSERT_EQ(status, 0) << python;
    EXPECT_EQ(python, DumpTree(*document.root)) << path;
}

} // namespace XmlTest

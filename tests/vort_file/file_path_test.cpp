/*
 * Checks that CFilePath splits a UTF-16 path into drive, folder, file and archive-member strings,
 * and that its setters rebuild the joined strings after one part changes. The parsing test is
 * driven by a table whose thirteen expected strings are matched by index to the fields Part
 * returns, so both orders must agree. The last two tests use free functions of VORT::File that
 * look at the disk or make temporary names, mostly inside a KxTest::TempDir.
 */
#include <gtest/gtest.h>

#include "vort/file/FilePath.h"
#include "test_support.h"

#include <filesystem>
#include <fstream>

using VORT::File::CFilePath;

namespace
{

struct PathCase
{
    std::u16string input;
    // Used twice: it is passed to the constructor and is also the value p.isFolder must have
    // afterwards.
    bool isFolder;
    bool inArchive;
    // drive, dir, title, ext, folder, fileName, fullPath, memberTitle, memberExt, memberDir,
    // memberFileName, memberPath, completePath
    std::u16string parts[13];
};

// The index is not range-checked, so callers stay within 0 to 12. A new field needs an entry here,
// a larger PathCase::parts and higher loop bounds in the tests.
std::u16string Part(const CFilePath& p, int i)
{
    const std::u16string* fields[] = {&p.drive,       &p.dir,       &p.title,          &p.ext,
                                      &p.folder,      &p.fileName,  &p.fullPath,       &p.memberTitle,
                                      &p.memberExt,   &p.memberDir, &p.memberFileName, &p.memberPath,
                                      &p.completePath};
    return *fields[i];
}

} // namespace

TEST(FilePath, ParsesPlainArchiveAndFolderPaths)
{
    // Backslashes come out as slashes, and the last archive component followed by a separator
    // splits the path: in C:\data\a.zip\b.7z\c.txt the archive is b.7z, while a.zip is just part
    // of dir. The trailing slash decides for C:/x/a.zip/, which is inside the archive with empty
    // member parts. The folder flag gives D:\tmp its closing slash and leaves title and fileName
    // empty.
    const PathCase cases[] = {
        {u"C:\\data\\a.txt",
         false,
         false,
         {u"C:", u"/data/", u"a", u".txt", u"C:/data/", u"a.txt", u"C:/data/a.txt", u"", u"", u"", u"", u"",
          u"C:/data/a.txt"}},
        {u"C:\\data\\Maps.ZIP\\sub\\a.txt",
         false,
         true,
         {u"C:", u"/data/", u"Maps", u".ZIP", u"C:/data/", u"Maps.ZIP", u"C:/data/Maps.ZIP", u"a", u".txt",
          u"sub/", u"a.txt", u"sub/a.txt", u"C:/data/Maps.ZIP/sub/a.txt"}},
        {u"C:\\data\\a.zip\\b.7z\\c.txt",
         false,
         true,
         {u"C:", u"/data/a.zip/", u"b", u".7z", u"C:/data/a.zip/", u"b.7z", u"C:/data/a.zip/b.7z", u"c",
          u".txt", u"", u"c.txt", u"c.txt", u"C:/data/a.zip/b.7z/c.txt"}},
        {u"C:/x/a.zip/",
         false,
         true,
         {u"C:", u"/x/", u"a", u".zip", u"C:/x/", u"a.zip", u"C:/x/a.zip", u"", u"", u"", u"", u"",
          u"C:/x/a.zip/"}},
        {u"D:\\tmp",
         true,
         false,
         {u"D:", u"/tmp/", u"", u"", u"D:/tmp/", u"", u"D:/tmp/", u"", u"", u"", u"", u"", u"D:/tmp/"}},
        {u"a.txt",
         false,
         false,
         {u"", u"", u"a", u".txt", u"", u"a.txt", u"a.txt", u"", u"", u"", u"", u"", u"a.txt"}},
        // The archive file itself is a plain path.
        {u"/data/maps.zip",
         false,
         false,
         {u"", u"/data/", u"maps", u".zip", u"/data/", u"maps.zip", u"/data/maps.zip", u"", u"", u"", u"",
          u"", u"/data/maps.zip"}},
        // Only a whole component ending in ".zip" names an archive.
        {u"/data/x.zipped/a.txt",
         false,
         false,
         {u"", u"/data/x.zipped/", u"a", u".txt", u"/data/x.zipped/", u"a.txt", u"/data/x.zipped/a.txt", u"",
          u"", u"", u"", u"", u"/data/x.zipped/a.txt"}},
        {u"/data/my.7zip/a.zip/b.txt",
         false,
         true,
         {u"", u"/data/my.7zip/", u"a", u".zip", u"/data/my.7zip/", u"a.zip", u"/data/my.7zip/a.zip", u"b",
          u".txt", u"", u"b.txt", u"b.txt", u"/data/my.7zip/a.zip/b.txt"}},
        // A name that starts with its only dot is all extension.
        {u"/home/u/.profile",
         false,
         false,
         {u"", u"/home/u/", u"", u".profile", u"/home/u/", u".profile", u"/home/u/.profile", u"", u"", u"",
          u"", u"", u"/home/u/.profile"}},
    };
    for (const auto& c : cases)
    {
        CFilePath p(c.input, c.isFolder);
        SCOPED_TRACE(VORT::File::ToNativePath(c.input));
        EXPECT_EQ(p.isFolder, c.isFolder);
        EXPECT_EQ(p.inArchive, c.inArchive);
        for (int i = 0; i < 13; ++i)
            EXPECT_EQ(VORT::File::ToNativePath(Part(p, i)), VORT::File::ToNativePath(c.parts[i]))
                << "part " << i;
    }
}

TEST(FilePath, EmptyAndClearedObjectsHaveNoParts)
{
    CFilePath p(u"C:/data/a.txt", true);
    // Parsing again must drop the old parts, and empty input overrides the folder flag passed with
    // it.
    p.Parse(u"", true);
    EXPECT_FALSE(p.isFolder);
    for (int i = 0; i < 13; ++i)
        EXPECT_TRUE(Part(p, i).empty());
    CFilePath q(u"/a/b.zip/c", false);
    q = q; // self-assignment keeps the object
    EXPECT_EQ(q.completePath, u"/a/b.zip/c");
    q.Clear();
    EXPECT_FALSE(q.inArchive);
    EXPECT_TRUE(q.completePath.empty());
}

TEST(FilePath, ChangingPartsRebuildsDerivedParts)
{
    CFilePath p(u"C:\\data\\a.txt", false);
    // The extension is given with its dot.
    p.SetExtension(u".bak");
    EXPECT_EQ(p.fileName, u"a.bak");
    EXPECT_EQ(p.fullPath, u"C:/data/a.bak");
    EXPECT_EQ(p.completePath, u"C:/data/a.bak");
    p.SetFileTitle(u"b");
    EXPECT_EQ(p.completePath, u"C:/data/b.bak");
    // Just the last component of the argument is taken; the folder stays C:/data/.
    p.SetFileName(u"other/dir/c.dat");
    EXPECT_EQ(p.fullPath, u"C:/data/c.dat");
    p.SetMemberFileName(u"d.txt"); // outside an archive: the file name
    EXPECT_EQ(p.fullPath, u"C:/data/d.txt");
    EXPECT_EQ(p.GetFolder(true), u"C:/data");
    EXPECT_EQ(p.GetFolder(false), u"C:/data/");

    CFilePath z(u"C:\\data\\Maps.ZIP\\sub\\a.txt", false);
    // Inside an archive this renames the archive file, not the member: Maps.ZIP becomes Maps.bak
    // and a.txt stays. inArchive survives although the new name no longer ends in an archive
    // extension.
    z.SetExtension(u".bak");
    EXPECT_TRUE(z.inArchive);
    EXPECT_EQ(z.completePath, u"C:/data/Maps.bak/sub/a.txt");
    // The x/ is dropped and the existing member folder sub/ is kept.
    z.SetMemberFileName(u"x/b.dat");
    EXPECT_EQ(z.memberPath, u"sub/b.dat");
    EXPECT_EQ(z.completePath, u"C:/data/Maps.bak/sub/b.dat");
    EXPECT_EQ(CFilePath().GetFolder(true), u"");
}

TEST(FilePath, FreeFunctions)
{
    // For a path into an archive, title and extension are those of the archive, not of the member.
    EXPECT_EQ(VORT::File::GetFileTitle(u"C:\\data\\Maps.ZIP\\sub\\a.txt"), u"Maps");
    EXPECT_EQ(VORT::File::GetFileExtension(u"C:\\data\\Maps.ZIP\\sub\\a.txt"), u".ZIP");
    EXPECT_EQ(VORT::File::GetFileExtension(u"/x/noext"), u"");

    KxTest::TempDir dir;
    std::u16string folder = VORT::File::FromNativePath(dir.path);
    EXPECT_TRUE(VORT::File::FileExists(folder));
    EXPECT_TRUE(VORT::File::FileExists(folder + u"/"));
    // Trailing separators of either kind, even doubled, do not matter. The root checked below must
    // still be found, although an empty path does not exist.
    EXPECT_TRUE(VORT::File::FileExists(folder + u"\\\\"));
    EXPECT_FALSE(VORT::File::FileExists(folder + u"/missing"));
    EXPECT_FALSE(VORT::File::FileExists(u""));
    EXPECT_TRUE(VORT::File::FileExists(u"/"));
    // The unnamed stream is destroyed at the end of this statement, so the file is closed before
    // the check.
    std::ofstream(dir.path + "/f.txt") << "x";
    EXPECT_TRUE(VORT::File::FileExists(folder + u"\\f.txt"));
}

TEST(FilePath, TemporaryNamesAndWritableFolders)
{
    std::u16string a = VORT::File::MakeUuidText();
    std::u16string b = VORT::File::MakeUuidText();
    ASSERT_EQ(a.size(), 36u);
    EXPECT_NE(a, b);
    // Text of the form 8-4-4-4-12 has its version digit at index 8 + 1 + 4 + 1 = 14; 4 marks a
    // random UUID.
    EXPECT_EQ(a[14], u'4');

    KxTest::TempDir dir;
    std::u16string folder = VORT::File::FromNativePath(dir.path);
    std::u16string unique = VORT::File::MakeUniqueFileName(folder);
    EXPECT_EQ(unique.substr(0, folder.size() + 1), folder + u"/");
    // Folder, one added slash and a 36-character UUID, with no extension.
    EXPECT_EQ(unique.size(), folder.size() + 1 + 36);

    // Success returns the folder with a closing slash; an empty result means failure.
    EXPECT_EQ(VORT::File::ValidateWritableFolder(folder), folder + u"/");
    EXPECT_EQ(VORT::File::ValidateWritableFolder(u""), u"");
    EXPECT_EQ(VORT::File::ValidateWritableFolder(folder + u"/missing"), u"");
    // The probe leaves nothing behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
    std::u16string tmp = VORT::File::GetSystemTempPath();
    ASSERT_FALSE(tmp.empty());
    EXPECT_EQ(tmp.back(), u'/');
}

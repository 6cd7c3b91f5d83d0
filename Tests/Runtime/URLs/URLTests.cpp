#include "fennick/Runtime/Collections/Array.h"
#include "fennick/Runtime/ObjectModel/Boxing.h"
#include "fennick/Runtime/Coding/Coder.h"
#include "fennick/Runtime/Collections/Dictionary.h"
#include "fennick/Runtime/Errors/Error.h"
#include "fennick/Runtime/Values/Number.h"
#include "fennick/Runtime/Values/String.h"
#include "fennick/Runtime/URLs/URL.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

using namespace fennick;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> texts(const Ref<Array>& array) {
  std::vector<std::string> out;
  if (array)
    for (const Id& item : *array) out.push_back(item->description());
  return out;
}

TEST(URLTest, ParsesAndDecodesComponents) {
  auto url = URL::URLWithString("https://us%20er:p%40ss@Example.com:8443/a%20b/c.tar.gz?x=1&y=%20#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->user(), "us er");
  EXPECT_EQ(url->password(), "p@ss");
  EXPECT_EQ(url->host(), "Example.com");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path(), "/a b/c.tar.gz");
  EXPECT_EQ(url->query(), "x=1&y=%20");
  EXPECT_EQ(url->fragment(), "frag");
  EXPECT_EQ(url->lastPathComponent(), "c.tar.gz");
  EXPECT_EQ(url->pathExtension(), "gz");
  EXPECT_EQ(texts(url->pathComponents()), (std::vector<std::string>{"/", "a b", "c.tar.gz"}));
  EXPECT_FALSE(url->isFileURL());

  auto bare = URL::URLWithString("mailto:someone@example.com");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->host(), std::nullopt);
  EXPECT_EQ(bare->path(), "someone@example.com");
  EXPECT_EQ(bare->query(), std::nullopt);

  auto ipv6 = URL::URLWithString("http://[::1]:80/");
  ASSERT_TRUE(ipv6);
  EXPECT_EQ(ipv6->host(), "::1");
  EXPECT_EQ(ipv6->port(), 80);
  EXPECT_EQ(ipv6->path(), "/");

  EXPECT_EQ(URL::stringByAddingPercentEncoding("a b/c?d#e;f", URLCharacterSet::Path), "a%20b/c%3Fd%23e%3Bf");
  EXPECT_EQ(URL::stringByAddingPercentEncoding("a b/c?d#e", URLCharacterSet::Query), "a%20b/c?d%23e");
  EXPECT_EQ(URL::stringByRemovingPercentEncoding("a%20b%C3%A9"), "a b\xC3\xA9");
  EXPECT_EQ(URL::stringByRemovingPercentEncoding("100%"), std::nullopt);
}

TEST(URLTest, MalformedTextGivesNil) {
  for (const char* text :
       {"", "http://exa mple.com/", "http://x/%zz", "http://x/%4", "http://x:port/", "http://x:70000/",
        "http://[::1/", "http://[]/", "http://x/<a>", "http://x/\xC3\xBC", "http://x/a#b#c", "http://x/[a]",
        "1abc:foo", "ht tp://x", "http://x/\"q\"", "http://x/a\\b", "http://x/a|b", "http://x/a b"}) {
    EXPECT_FALSE(URL::URLWithString(text)) << text;
  }
  EXPECT_FALSE(URL::URLWithString_relativeToURL("", nullptr));
  EXPECT_FALSE(URL::URLWithString_relativeToURL("a b", URL::URLWithString("http://x/")));
}

TEST(URLTest, ResolvesReferencesAgainstABase) {
  auto base = URL::URLWithString("http://a/b/c/d;p?q");
  const std::map<std::string, std::string> expected = {
      {"g:h", "g:h"}, {"g", "http://a/b/c/g"}, {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"}, {"//g", "http://g"}, {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"}, {"#s", "http://a/b/c/d;p?q#s"}, {"g#s", "http://a/b/c/g#s"},
      {";x", "http://a/b/c/;x"}, {"", "http://a/b/c/d;p?q"}, {".", "http://a/b/c/"},
      {"..", "http://a/b/"}, {"../g", "http://a/b/g"}, {"../..", "http://a/"},
      {"../../g", "http://a/g"}, {"../../../g", "http://a/g"}, {"/./g", "http://a/g"},
      {"/../g", "http://a/g"}, {"..g", "http://a/b/c/..g"}, {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"}, {"g/../h", "http://a/b/c/h"}, {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"}, {"g#s/../x", "http://a/b/c/g#s/../x"}};
  for (const auto& [reference, absolute] : expected) {
    auto url = URL::URLWithString_relativeToURL(reference, base);
    ASSERT_TRUE(url) << reference;
    EXPECT_EQ(url->absoluteString(), absolute) << reference;
  }

  auto relative = URL::URLWithString_relativeToURL("g/h.txt", base);
  EXPECT_EQ(relative->relativeString(), "g/h.txt");
  EXPECT_EQ(relative->relativePath(), "g/h.txt");
  EXPECT_EQ(relative->path(), "/b/c/g/h.txt");
  EXPECT_TRUE(relative->baseURL()->isEqual(base));
  EXPECT_EQ(relative->description(), "g/h.txt -- http://a/b/c/d;p?q");
  auto absolute = relative->absoluteURL();
  EXPECT_FALSE(absolute->baseURL());
  EXPECT_TRUE(absolute->isEqual(relative));
  EXPECT_EQ(relative->hash(), absolute->hash());
  // A reference with a scheme of its own does not keep the base.
  EXPECT_FALSE(URL::URLWithString_relativeToURL("ftp://z/", base)->baseURL());
}

class FileURLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fennick-url-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    root_ = pattern;
    fs::create_directory(root_ / "dir");
    std::ofstream(root_ / "five.txt") << "12345";
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string at(const std::string& name) const { return (root_ / name).string(); }

  fs::path root_;
};

TEST_F(FileURLTest, FileURLsEncodePathsAndAskTheDiskAboutDirectories) {
  auto url = URL::fileURLWithPath_isDirectory("/tmp/a b/c#d?;\xC3\xA9", false);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->absoluteString(), "file:///tmp/a%20b/c%23d%3F%3B%C3%A9");
  EXPECT_EQ(url->path(), "/tmp/a b/c#d?;\xC3\xA9");
  EXPECT_TRUE(url->isFileURL());
  EXPECT_EQ(url->host(), "");
  EXPECT_FALSE(url->hasDirectoryPath());
  EXPECT_EQ(URL::fileURLWithPath_isDirectory("/tmp/x", true)->absoluteString(), "file:///tmp/x/");
  EXPECT_EQ(URL::fileURLWithPath_isDirectory("//tmp///x//", false)->absoluteString(), "file:///tmp/x/");

  EXPECT_TRUE(URL::fileURLWithPath(at("dir"))->hasDirectoryPath());
  EXPECT_FALSE(URL::fileURLWithPath(at("five.txt"))->hasDirectoryPath());
  EXPECT_FALSE(URL::fileURLWithPath(at("missing"))->hasDirectoryPath());
  auto root = URL::fileURLWithPath(root_.string());
  EXPECT_TRUE(root->URLByAppendingPathComponent("dir")->hasDirectoryPath());
  EXPECT_FALSE(root->URLByAppendingPathComponent("five.txt")->hasDirectoryPath());

  EXPECT_FALSE(URL::fileURLWithPath(""));
  EXPECT_FALSE(URL::fileURLWithPath(std::string_view("/tmp/a\0b", 8)));
  EXPECT_EQ(URL::fileURLWithPathComponents(Array::arrayWithObjects({"/"_s, "tmp"_s, "x"_s}))->path(), "/tmp/x");
}

TEST_F(FileURLTest, RelativePathsResolveAgainstTheCurrentDirectoryOrABase) {
  auto relative = URL::fileURLWithPath_isDirectory("sub/f.txt", false);
  ASSERT_TRUE(relative && relative->baseURL());
  EXPECT_EQ(relative->path(), fs::current_path().string() + "/sub/f.txt");
  EXPECT_EQ(relative->relativePath(), "sub/f.txt");

  auto base = URL::fileURLWithPath_isDirectory(root_.string(), true);
  EXPECT_EQ(URL::fileURLWithPath_relativeToURL("a:b", base)->path(), at("a:b"));
  EXPECT_FALSE(URL::fileURLWithPath_relativeToURL("/etc", base)->baseURL());
}

TEST(URLTest, DerivesURLsByPathOperations) {
  auto page = URL::URLWithString("http://x/a?q#f");
  EXPECT_EQ(page->URLByAppendingPathComponent("b c")->absoluteString(), "http://x/a/b%20c?q#f");
  EXPECT_EQ(page->URLByAppendingPathComponent_isDirectory("d", true)->absoluteString(), "http://x/a/d/?q#f");
  EXPECT_EQ(URL::URLWithString("http://x/a/")->URLByAppendingPathComponent("/b")->absoluteString(), "http://x/a/b");

  auto file = URL::fileURLWithPath_isDirectory("/a/b/c", false);
  EXPECT_EQ(file->URLByDeletingLastPathComponent()->absoluteString(), "file:///a/b/");
  EXPECT_EQ(URL::fileURLWithPath_isDirectory("/", true)->URLByDeletingLastPathComponent()->path(), "/");

  auto archive = URL::fileURLWithPath_isDirectory("/a/b.tar.gz", false);
  EXPECT_EQ(archive->URLByDeletingPathExtension()->path(), "/a/b.tar");
  EXPECT_EQ(archive->URLByDeletingPathExtension()->URLByAppendingPathExtension("zip")->path(), "/a/b.tar.zip");
  EXPECT_EQ(URL::fileURLWithPath_isDirectory("/a/.profile", false)->URLByDeletingPathExtension()->path(),
            "/a/.profile");
  EXPECT_EQ(URL::fileURLWithPath_isDirectory("/a/pkg", true)->URLByAppendingPathExtension("app")->absoluteString(),
            "file:///a/pkg.app/");
  EXPECT_FALSE(archive->URLByAppendingPathExtension("x/y"));
  EXPECT_FALSE(URL::fileURLWithPath_isDirectory("/", true)->URLByAppendingPathExtension("x"));

  EXPECT_EQ(URL::fileURLWithPath_isDirectory("/a/./b/../c", true)->URLByStandardizingPath()->absoluteString(),
            "file:///a/c/");
}

TEST(URLTest, EqualityAndHashFollowTheAbsoluteString) {
  auto a = URL::URLWithString("http://x/a/b");
  auto relative = URL::URLWithString_relativeToURL("b", URL::URLWithString("http://x/a/"));
  EXPECT_TRUE(a->isEqual(relative));
  EXPECT_FALSE(a->isEqual(URL::URLWithString("http://x/a/b/")));
  EXPECT_FALSE(a->isEqual("http://x/a/b"_s));

  auto table = Dictionary::dictionary();
  table->setObject_forKey("found"_s, a);
  EXPECT_EQ(table->objectForKey(relative)->description(), "found");
}

TEST_F(FileURLTest, ResourceValuesComeFromTheCacheThenTheDisk) {
  auto file = URL::fileURLWithPath(at("five.txt"));
  Ref<Error> error;
  EXPECT_EQ(unbox<std::int64_t>(file->resourceValueForKey(NSURLFileSizeKey, &error)), 5);
  EXPECT_FALSE(unbox<bool>(file->resourceValueForKey(NSURLIsDirectoryKey)));
  EXPECT_FALSE(file->resourceValueForKey("NoSuchKey", &error));
  EXPECT_FALSE(error);

  auto dir = URL::fileURLWithPath(at("dir"));
  auto values = dir->resourceValuesForKeys(Array::arrayWithObjects(
      {String::string(NSURLIsDirectoryKey), String::string(NSURLFileSizeKey), "custom"_s}));
  ASSERT_TRUE(values);
  EXPECT_TRUE(unbox<bool>(values->objectForKey(NSURLIsDirectoryKey)));
  EXPECT_EQ(values->count(), 1u);

  // Cached values override the disk and live only on this object.
  file->setResourceValue_forKey(Number::of(99), NSURLFileSizeKey);
  file->setTemporaryResourceValue_forKey("yes"_s, "custom");
  EXPECT_EQ(unbox<int>(file->resourceValueForKey(NSURLFileSizeKey)), 99);
  EXPECT_EQ(unbox<int>(URL::fileURLWithPath(at("five.txt"))->resourceValueForKey(NSURLFileSizeKey)), 5);
  file->removeCachedResourceValueForKey(NSURLFileSizeKey);
  EXPECT_EQ(unbox<int>(file->resourceValueForKey(NSURLFileSizeKey)), 5);
  EXPECT_EQ(file->resourceValueForKey("custom")->description(), "yes");
  file->removeAllCachedResourceValues();
  EXPECT_FALSE(file->resourceValueForKey("custom"));

  auto missing = URL::fileURLWithPath(at("missing"));
  EXPECT_FALSE(missing->resourceValueForKey(NSURLIsDirectoryKey, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), NSPOSIXErrorDomain);
  EXPECT_EQ(error->code(), ENOENT);
  EXPECT_EQ(error->userInfo()->objectForKey(NSFilePathErrorKey)->description(), at("missing"));

  error = nullptr;
  EXPECT_FALSE(URL::URLWithString("http://x/")->resourceValueForKey(NSURLNameKey, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), 262);
}

TEST(URLTest, ResourceCacheIsSafeAcrossThreads) {
  auto url = URL::URLWithString("http://x/");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([url, t] {
      for (int i = 0; i < 500; ++i) {
        url->setResourceValue_forKey(Number::of(i), t % 2 ? "odd" : "even");
        if (!url->resourceValueForKey(t % 2 ? "even" : "odd")) url->removeAllCachedResourceValues();
      }
    });
  for (auto& thread : threads) thread.join();
  url->setResourceValue_forKey(Number::of(1), "odd");
  EXPECT_EQ(unbox<int>(url->resourceValueForKey("odd")), 1);
}

// Keeps what a URL encodes and hands it back when decoding.
class MemoryCoder : public Coder {
 public:
  void encodeObject_forKey(const Id& object, std::string_view key) override { objects[std::string(key)] = object; }
  Id decodeObjectOfClass_forKey(const Class* cls, std::string_view key) override {
    auto it = objects.find(std::string(key));
    return it != objects.end() && it->second && it->second->isKindOfClass(cls) ? it->second : nullptr;
  }
  void failWithError(const Ref<Error>& failure) override { error = failure; }

  std::map<std::string, Id> objects;
  Ref<Error> error;
};

TEST(URLTest, CodesBaseAndRelativeString) {
  auto base = URL::URLWithString("http://x/a/");
  auto url = URL::URLWithString_relativeToURL("b%20c?q", base);
  MemoryCoder coder;
  url->encodeWithCoder(coder);
  EXPECT_EQ(coder.objects["NS.relative"]->description(), "b%20c?q");
  EXPECT_EQ(coder.objects["NS.base"], base);

  auto decoded = URL::castObject(URL::staticClass()->allocateForDecoding());
  decoded->initWithCoder(coder);
  EXPECT_FALSE(coder.error);
  EXPECT_EQ(decoded->absoluteString(), "http://x/a/b%20c?q");
  EXPECT_EQ(decoded->relativeString(), "b%20c?q");
  EXPECT_TRUE(decoded->baseURL()->isEqual(base));

  MemoryCoder broken;
  broken.objects["NS.relative"] = "not a url"_s;
  URL::castObject(URL::staticClass()->allocateForDecoding())->initWithCoder(broken);
  ASSERT_TRUE(broken.error);
  EXPECT_EQ(broken.error->code(), 4864);
}

}  // namespace

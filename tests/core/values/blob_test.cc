#include "znb/blob.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/values/blob_support.h"

namespace {

using znb::testing::BlobFixture;
using znb::testing::LogCapture;
using znb::testing::PageServerProbe;
using znb::testing::pattern;
using znb::testing::readAll;

class Blob : public BlobFixture {};

std::string contents(ZnbBlob& blob) {
  EXPECT_TRUE(blob.rewind());
  return readAll(blob, 4096);
}

struct StartupCase {
  const char* pageSize;  // null: option not set
  const char* memPages;
  int expectedPageSize;
  int expectedMemPages;
  std::vector<std::string> logged;
};

TEST_F(Blob, StartupTakesSizesFromOptionsOrDefaults) {
  const std::vector<StartupCase> cases = {
      {nullptr, nullptr, 4096, 10,
       {"Default page size of 4096 bytes will be used", "Default mem page count of 10 will be used"}},
      {"100", "3", 104, 3, {}},
      {"8", "1", 8, 1, {}},
      {"abc", "1x", 4096, 10,
       {"ERROR ZN.Base.Blob.PageServer znbblob_pageserver:", "Invalid blob page size in config",
        "Invalid mem page count in config", "Default page size of 4096 bytes will be used"}},
      {"-100", "-3", 4096, 10, {"Default page size of 4096", "Default mem page count of 10"}},
      {"0", "0", 4096, 10, {"Default page size of 4096", "Default mem page count of 10"}},
  };
  for (const StartupCase& c : cases) {
    SCOPED_TRACE(c.pageSize != nullptr ? c.pageSize : "(unset)");
    if (c.pageSize != nullptr) setOption("BASE/BLOB/PAGESIZE", c.pageSize);
    else clearOption("BASE/BLOB/PAGESIZE");
    if (c.memPages != nullptr) setOption("BASE/BLOB/MEMPAGES", c.memPages);
    else clearOption("BASE/BLOB/MEMPAGES");
    LogCapture log(temp_);
    {
      ZnbBlob blob;
      ASSERT_TRUE(blob.append("x", 1));
      PageServerProbe probe;
      EXPECT_EQ(probe->pageSize(), c.expectedPageSize);
      EXPECT_EQ(probe->memPageCount(), c.expectedMemPages);
    }
    const std::string text = log.text();
    EXPECT_NE(text.find("DEBUG ZN.Base.Blob.PageServer znbblob_pageserver:"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Startup succeeded"), std::string::npos) << text;
    for (const std::string& part : c.logged) EXPECT_NE(text.find(part), std::string::npos) << part;
    if (c.logged.empty()) {
      EXPECT_EQ(text.find("Default"), std::string::npos) << text;
    }
  }
}

TEST_F(Blob, NullAndEmptyBlobs) {
  ZnbBlob blob;
  char byte = 0;
  EXPECT_TRUE(blob.isNull());
  EXPECT_EQ(blob.size(), 0);
  EXPECT_EQ(blob.read(&byte, 1), -1);
  EXPECT_FALSE(blob.rewind());

  ASSERT_TRUE(blob.append(nullptr, 0));  // nothing appended, yet no longer null
  EXPECT_FALSE(blob.isNull());
  EXPECT_EQ(blob.size(), 0);
  EXPECT_EQ(blob.read(&byte, 1), 0);
  EXPECT_TRUE(blob.rewind());
  EXPECT_EQ(blob.read(&byte, 1), 0);

  EXPECT_FALSE(blob.append("abc", -1));
  EXPECT_FALSE(blob.append(nullptr, 3));
  EXPECT_EQ(blob.size(), 0);
  ASSERT_TRUE(blob.append("a", 1));
  EXPECT_EQ(blob.read(&byte, 0), 0);
  EXPECT_EQ(blob.read(&byte, 1), 1);
  EXPECT_EQ(byte, 'a');
}

TEST_F(Blob, ReadsBackExactlyWhatWasAppendedAcrossPageBoundaries) {
  setOption("BASE/BLOB/PAGESIZE", "16");
  setOption("BASE/BLOB/MEMPAGES", "2");
  constexpr int kPage = 16;
  for (const size_t total : {size_t{1}, size_t{kPage - 1}, size_t{kPage}, size_t{kPage + 1},
                             size_t{5 * kPage + 3}, size_t{4000}}) {
    for (const size_t chunk : {size_t{1}, size_t{7}, size_t{kPage}, size_t{1000}}) {
      for (const int64_t piece : {int64_t{1}, int64_t{5}, int64_t{kPage}, int64_t{5000}}) {
        SCOPED_TRACE(testing::Message() << total << "/" << chunk << "/" << piece);
        const std::string data = pattern(total, static_cast<unsigned>(chunk));
        ZnbBlob blob;
        for (size_t at = 0; at < total; at += chunk) {
          ASSERT_TRUE(blob.append(data.data() + at, static_cast<int64_t>(std::min(chunk, total - at))));
        }
        EXPECT_EQ(blob.size(), static_cast<int64_t>(total));
        // A fresh blob reads from the start without a rewind.
        EXPECT_EQ(readAll(blob, piece), data);
        char byte;
        EXPECT_EQ(blob.read(&byte, 1), 0);
        EXPECT_TRUE(blob.rewind());
        EXPECT_EQ(readAll(blob, piece), data);
      }
    }
  }
}

TEST_F(Blob, AppendAfterReadingToTheEndIsReadNext) {
  setOption("BASE/BLOB/PAGESIZE", "16");
  // Ends inside a page, then exactly at a page's end: reading must resume in
  // the same page, and then go on to the page appended after it.
  for (const size_t first : {size_t{10}, size_t{16}, size_t{32}}) {
    ZnbBlob blob;
    const std::string data = pattern(first + 40);
    ASSERT_TRUE(blob.append(data.data(), static_cast<int64_t>(first)));
    EXPECT_EQ(readAll(blob, 3), data.substr(0, first));
    ASSERT_TRUE(blob.append(data.data() + first, 40));
    EXPECT_EQ(readAll(blob, 3), data.substr(first)) << first;
  }
}

TEST_F(Blob, CopiesShareDataAndReadPosition) {
  ZnbBlob blob;
  ASSERT_TRUE(blob.append("hello", 5));
  ZnbBlob copy(blob);
  ASSERT_TRUE(copy.append(" world", 6));
  EXPECT_EQ(blob.size(), 11);

  char buffer[8];
  EXPECT_EQ(blob.read(buffer, 6), 6);
  EXPECT_EQ(copy.read(buffer, 8), 5);  // carries on where the other stopped
  EXPECT_EQ(std::string(buffer, 5), "world");

  ZnbBlob assigned;
  assigned = copy;
  const ZnbBlob& self = assigned;
  assigned = self;  // self-assignment keeps the record
  EXPECT_EQ(contents(assigned), "hello world");
  assigned = ZnbBlob();  // a null blob makes it null again
  EXPECT_TRUE(assigned.isNull());
  EXPECT_EQ(contents(blob), "hello world");
}

TEST_F(Blob, FirstPageInMemoryLaterPagesInTheFileFreedPagesReused) {
  setOption("BASE/BLOB/PAGESIZE", "16");
  setOption("BASE/BLOB/MEMPAGES", "2");
  constexpr int64_t kFilePage = 16 + 8;
  ZnbBlob small;
  ASSERT_TRUE(small.append("0123456789", 10));  // one memory page
  PageServerProbe probe;
  EXPECT_EQ(probe.freeLists(), (std::vector<int64_t>{2, 2, 0, 0}));
  EXPECT_EQ(probe->fileSize(), 0);

  const std::string three = pattern(48, 3);
  {
    ZnbBlob big;  // memory page 2 and two file pages
    ASSERT_TRUE(big.append(three.data(), 48));
    EXPECT_EQ(probe.freeLists(), (std::vector<int64_t>{0, 0, 0, 0}));
    EXPECT_EQ(probe->fileSize(), 2 * kFilePage);

    ZnbBlob late;  // no memory page is free: its first page is a file page
    ASSERT_TRUE(late.append("z", 1));
    EXPECT_EQ(probe->fileSize(), 3 * kFilePage);
    EXPECT_EQ(contents(big), three);
    EXPECT_EQ(contents(late), "z");
  }
  // late gave back its file page (id 3 + 48) first, then big its memory page
  // 2 and its file pages (ids 3 and 3 + 24) behind it.
  EXPECT_EQ(probe.freeLists(), (std::vector<int64_t>{2, 2, 3 + 2 * kFilePage, 3 + kFilePage}));

  ZnbBlob again;
  const std::string four = pattern(64, 4);
  ASSERT_TRUE(again.append(four.data(), 64));  // memory page, then the three free file pages
  EXPECT_EQ(probe->fileSize(), 3 * kFilePage);
  EXPECT_EQ(probe.freeLists(), (std::vector<int64_t>{0, 0, 0, 0}));
  EXPECT_EQ(contents(again), four);
  EXPECT_EQ(contents(small), "0123456789");
}

// Follows a chain through the page file itself (pages of 16 bytes, one
// memory page): the data of `bytes` bytes from the page at file offset
// `offset`, or "" when a link leads outside the file or the chain does not
// end in a 0 link where the data ends.
std::string chainInFile(int fd, int64_t offset, int64_t bytes) {
  constexpr int64_t kPage = 16, kFilePage = kPage + 8;
  std::string data;
  for (;;) {
    char page[kFilePage];
    if (pread(fd, page, kFilePage, offset) != kFilePage) return "";
    int64_t link;
    std::memcpy(&link, page + kPage, sizeof link);
    const int64_t take = std::min<int64_t>(kPage, bytes - static_cast<int64_t>(data.size()));
    data.append(page, static_cast<size_t>(take));
    if (static_cast<int64_t>(data.size()) == bytes) return link == 0 ? data : "";
    if (link < 2) return "";
    offset = link - 2;  // ids of file pages start after the one memory page
  }
}

// Blobs growing side by side, one larger than a single transfer, pages given
// back and taken again: the file holds every page's data and link where the
// page file's layout puts them, and the free list's links lead head to tail.
TEST_F(Blob, PageFileHoldsEveryPageWithItsLink) {
  setOption("BASE/BLOB/PAGESIZE", "16");
  setOption("BASE/BLOB/MEMPAGES", "1");
  constexpr int64_t kFilePage = 24;
  ZnbBlob keep;  // takes the memory page: later blobs start in the file
  ASSERT_TRUE(keep.append("k", 1));
  const std::vector<int> fds = znb::testing::openFilesIn(temp_.path());
  ASSERT_EQ(fds.size(), 1u);
  const int fd = fds[0];
  PageServerProbe probe;

  const std::string a = pattern(30000, 1), b = pattern(100, 2), c = pattern(9000, 3);
  ZnbBlob blobA, blobC;
  {
    ZnbBlob blobB;
    // a's first page at offset 0, b's at 24; then their pages alternate.
    for (size_t at = 0; at < 100; at += 10) {
      ASSERT_TRUE(blobA.append(a.data() + at, 10));
      ASSERT_TRUE(blobB.append(b.data() + at, 10));
    }
    ASSERT_TRUE(blobA.append(a.data() + 100, 29900));  // several transfers
    EXPECT_EQ(chainInFile(fd, kFilePage, 100), b);
    EXPECT_EQ(probe->fileSize(), (7 + 1875) * kFilePage);
  }
  // b's seven pages wait on the free list, linked in the file head to tail.
  std::vector<int64_t> ends = probe.freeLists();
  int64_t page = ends[2];
  for (int steps = 0; page != ends[3] && steps < 7; ++steps) {
    int64_t link = 0;
    ASSERT_EQ(pread(fd, &link, 8, page - 2 + 16), 8);
    page = link;
  }
  EXPECT_EQ(page, ends[3]);

  // c takes b's scattered pages, then new ones at the end.
  ASSERT_TRUE(blobC.append(c.data(), 9000));
  EXPECT_EQ(probe->fileSize(), (7 + 1875 - 7 + 563) * kFilePage);
  EXPECT_EQ(chainInFile(fd, 0, 30000), a);
  EXPECT_EQ(chainInFile(fd, kFilePage, 9000), c);
  EXPECT_EQ(contents(blobA), a);
  EXPECT_EQ(contents(blobC), c);
  // The part page at the end of the file has zeros after c's last byte.
  char tail[8];
  ASSERT_EQ(pread(fd, tail, 8, probe->fileSize() - 16), 8);
  EXPECT_EQ(std::string(tail, 8), std::string(8, '\0'));
}

TEST_F(Blob, PageFileIsPrivateUnnamedAndGoesWithTheLastBlob) {
  setOption("BASE/BLOB/PAGESIZE", "16");
  setOption("BASE/BLOB/MEMPAGES", "1");
  {
    ZnbBlob blob;
    ASSERT_TRUE(blob.append(pattern(100).data(), 100));
    const std::vector<int> fds = znb::testing::openFilesIn(temp_.path());
    ASSERT_EQ(fds.size(), 1u);
    struct stat info;
    ASSERT_EQ(fstat(fds[0], &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_nlink, 0u);  // no name in the file system
    EXPECT_EQ(info.st_size, 6 * 24);
    EXPECT_EQ(znb::testing::directoryEntries(temp_.path()), 0);
  }
  EXPECT_TRUE(znb::testing::openFilesIn(temp_.path()).empty());

  // The next blob starts a new page server, which reads the options again.
  setOption("BASE/BLOB/PAGESIZE", "40");
  ZnbBlob next;
  ASSERT_TRUE(next.append("x", 1));
  PageServerProbe probe;
  EXPECT_EQ(probe->pageSize(), 40);
  EXPECT_EQ(probe->fileSize(), 0);
}

TEST_F(Blob, PageOperationsAreProfiledWhenTracing) {
  setOption("BASE/BLOB/PAGESIZE", "16");
  setOption("BASE/BLOB/MEMPAGES", "1");
  LogCapture log(temp_);  // every logger at level 1
  ZnbBlob keep;
  ASSERT_TRUE(keep.append("k", 1));
  PageServerProbe probe;
  {
    ZnbBlob blob;
    ASSERT_TRUE(blob.append(pattern(40).data(), 40));
    EXPECT_EQ(readAll(blob, 100), pattern(40));
  }
  int ms = -1, count = 0;
  for (const char* name : {"ACQUIRE_PAGE", "ADD_FILE_PAGE", "WRITE", "READ", "NEXT_PAGE",
                           "FREE_FILE_PAGES"}) {
    EXPECT_TRUE(probe->getData(name, &ms, &count)) << name;
    EXPECT_GT(count, 0) << name;
  }
  EXPECT_TRUE(probe->getData("ADD_FILE_PAGE", &ms, &count));
  EXPECT_EQ(count, 3);
}

TEST_F(Blob, MissingTempOptionUsesTheSystemTemporaryDirectory) {
  clearOption("BASE/TEMP");
  const char* old = getenv("TMPDIR");
  const std::string saved = old != nullptr ? old : "";
  setenv("TMPDIR", temp_.path().c_str(), 1);
  {
    LogCapture log(temp_);
    ZnbBlob blob;
    EXPECT_TRUE(blob.append("x", 1));
    int unnamed = 0;
    for (const int fd : znb::testing::openFilesIn(temp_.path())) {
      struct stat info;
      if (fstat(fd, &info) == 0 && info.st_nlink == 0) ++unnamed;
    }
    EXPECT_EQ(unnamed, 1);  // the page file (the log file has a name)
    EXPECT_TRUE(log.has("ERROR ZN.Base.Blob.PageServer znbblob_pageserver:")) << log.text();
    EXPECT_TRUE(log.has("No temp path configured"));
  }
  if (old != nullptr) setenv("TMPDIR", saved.c_str(), 1);
  else unsetenv("TMPDIR");
}

}  // namespace

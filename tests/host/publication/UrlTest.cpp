#include "host/publication/Url.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <fstream>

#include "host/base/ShownAddress.h"

namespace nimbo::publication {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(ShownUrl, HoldsNoSecret) {
  EXPECT_EQ(ShownUrl("rtmps://h:443/live/door"), "rtmps://h:443/live/door");
  EXPECT_EQ(ShownUrl("rtmp://h/live/secret-key-1"), "rtmp://h/live/secr...");
  EXPECT_EQ(ShownUrl("rtmp://h/live/inst/secret-key-1?t=secret"), "rtmp://h/live/inst...");
  EXPECT_EQ(ShownUrl("rtmp://h/live?t=secret/key"), "rtmp://h/live");
  EXPECT_EQ(ShownUrl("rtmp://me:secret@h/live/a"), "rtmp://***@h/live/a");
  EXPECT_EQ(ShownUrl("rtmp://[::1]:1935/live/a pubPasswd=secret"), "rtmp://[::1]:1935/live/a");
}

TEST(ShownAddress, HoldsNoPassword) {
  using base::ShownAddress;
  EXPECT_EQ(ShownAddress("rtsp://admin:se@cr:et@camera:554/a?b"),
            "rtsp://admin:***@camera:554/a?***");
  EXPECT_EQ(ShownAddress("srt://token@h"), "srt://***@h");
  EXPECT_EQ(ShownAddress("rtsp://h/user@mail"), "rtsp://h/user@mail");
  EXPECT_EQ(ShownAddress("a file?@.mp4"), "a file?@.mp4");
}

TEST(Urls, AreCompletedWithAKeyWhereTheirStreamIsMissing) {
  auto urls = Complete({"rtmp://h/a/", "rtmp://h/a/s", "rtmp://h app=a playpath=s"}, "key");
  ASSERT_TRUE(urls) << urls.Why();
  EXPECT_THAT(*urls, ElementsAre("rtmp://h/a/key", "rtmp://h/a/s", "rtmp://h app=a playpath=s"));
  EXPECT_THAT(Complete({"rtmp://h/"}, "key").Why(), HasSubstr("no application"));
  EXPECT_TRUE(Complete({"rtmp://h/a?token=b/s"}, ""));
}

TEST(Urls, AndTheirKeyAreReadFromFiles) {
  const auto path = testing::TempDir() + "urls";
  std::ofstream(path) << "# mine\n\n  rtmp://h/a/s \nrtmp://h/a/t";
  auto urls = ReadUrls(path);
  ASSERT_TRUE(urls) << urls.Why();
  EXPECT_THAT(*urls, ElementsAre("rtmp://h/a/s", "rtmp://h/a/t"));
  std::ofstream(path) << " key \r\nrest";
  auto key = ReadKey(path);
  ASSERT_TRUE(key) << key.Why();
  EXPECT_EQ(*key, "key");
  std::ofstream(path) << "\n#";
  EXPECT_THAT(ReadKey(path).Why(), HasSubstr("no stream key"));
  EXPECT_THAT(ReadUrls(path).Why(), HasSubstr("no address"));
  std::remove(path.c_str());
}

}  // namespace
}  // namespace nimbo::publication

// The commit calls and the checking end call of the stand-in service, over real connections.
#include "service/CommitRoutes.h"
#include "service/StandInService.h"
#include "service/TestHttpClient.h"
#include "service/UploadRoutes.h"

#include "Cases.h"

#include <gtest/gtest.h>

#include <string>

namespace standin {
namespace {

using namespace std::chrono_literals;

// One row of the table below. The name becomes the test's name, so each must be unique and a valid
// identifier. httpStatus is the transport status, while reply carries the service's own status in
// its JSON, so most refusals arrive as transport 200 with a 400 or 403 inside.
struct CommitCase {
    const char* name;
    std::string method;
    std::string path;
    std::string body;
    int httpStatus;
    std::string reply;
};

class CommitRoutesAnswer : public ::testing::TestWithParam<CommitCase> {};

TEST_P(CommitRoutesAnswer, ByTheFormTheyCarry)
{
    const CommitCase& c = GetParam();
    StandInService service({.lifetime = 30s});
    TestHttpClient client(service.port());
    // Every case is sent as a form body, whatever its method, so the GET case differs from the
    // others only in its method.
    auto response = client.request(c.method, c.path, c.body, {"Content-Type: application/x-www-form-urlencoded"});
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.httpStatus);
    EXPECT_EQ(response->body, c.reply);
    // The service must record exactly one request at the path, with the body exactly as sent, even
    // when it refused the call.
    const auto recorded = service.server().requests(c.path);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].body, c.body);
}

// The reply every accepted commit call gives. The deletion call answers differently and spells out
// its own reply.
const std::string kOk = R"({"status":200})";

INSTANTIATE_TEST_SUITE_P(
    Calls, CommitRoutesAnswer,
    ::testing::Values(
        CommitCase{"Title", "POST", kModifyChannelPath, "token=T&title=a%7Cb&scid=S&vend=lumo", 200, kOk},
        CommitCase{"Location", "POST", kModifyChannelPath,
                   "location=1.500000,2.000000&locationText=x&token=T&scid=S&vend=lumo", 200, kOk},
        CommitCase{"ChannelWithoutChange", "POST", kModifyChannelPath, "token=T&scid=S&vend=lumo", 200,
                   R"({"status":400,"msg":"缺少标题或地点"})"},
        CommitCase{"Visibility", "POST", kShareWithPath, "token=T&suids=all&scid=S&vend=lumo", 200, kOk},
        CommitCase{"VideoSign", "POST", kVideoSignPath, "token=T&scid=S&vend=lumo", 200, kOk},
        CommitCase{"Friends", "POST", kWithPath, "suids=1,2&token=T&scid=S&vend=lumo", 200, kOk},
        CommitCase{"Share", "POST", kShareWeiboPath, "msg=hi&othertype=2,3&token=T&scid=S&vend=lumo", 200, kOk},
        CommitCase{"ShareWithoutTargets", "POST", kShareWeiboPath, "msg=hi&token=T&scid=S&vend=lumo", 200,
                   R"({"status":400,"msg":"缺少要分享到的微博"})"},
        CommitCase{"ShareWithoutMessage", "POST", kShareWeiboPath, "othertype=3&scid=S&msg=&token=T", 200,
                   R"({"status":400,"msg":"分享内容不能为空"})"},
        CommitCase{"FriendsWithoutPeople", "POST", kWithPath, "suids=&token=T&scid=S&vend=lumo", 200,
                   R"({"status":400,"msg":"缺少好友"})"},
        CommitCase{"NoToken", "POST", kWithPath, "suids=1&scid=S&vend=lumo", 200,
                   R"({"status":403,"msg":"请先登录"})"},
        CommitCase{"NoScid", "POST", kWithPath, "suids=1&token=T&vend=lumo", 200,
                   R"({"status":400,"msg":"缺少视频编号"})"},
        CommitCase{"NotPosted", "GET", kWithPath, "", 405, R"({"status":405,"msg":"不支持的请求方式"})"},
        CommitCase{"Deletion", "POST", kMediaPath, "scid=S&token=T&_method=delete&vend=lumo", 200,
                   R"({"status":200,"delete":"S"})"},
        CommitCase{"DeletionWithoutMethod", "POST", kMediaPath, "scid=S&token=T&vend=lumo", 200,
                   R"({"status":400,"msg":"删除视频的参数不完整"})"}),
    [](const auto& info) { return std::string(info.param.name); });

// The end call checks the blocks uploaded under a token and file type against the scid it is
// given.
TEST(CommitRoutes, EndCallTellsACompleteFileFromOneWithAGap)
{
    StandInService service({.lifetime = 30s});
    TestHttpClient client(service.port());
    // Posts bytes at byte offset o, with length l, under token S and type MOV. A block at offset 6
    // therefore leaves bytes 3 to 5 unwritten until another block fills them.
    const auto block = [&](std::uint64_t offset, const std::string& bytes) {
        return client.request("POST", "/upload?t=S&o=" + std::to_string(offset) + "&l=" + std::to_string(bytes.size()) +
                                          "&m=up&p=MOV",
                              bytes);
    };
    const auto end = [&](const std::string& query) { return client.request("GET", "/upload_tc_file_end?" + query); };

    // Blocks at 0 and 6, each three bytes long, leave a gap at 3 to 5, so the first end call below
    // reports the file as incomplete.
    ASSERT_TRUE(block(0, "abc"));
    ASSERT_TRUE(block(6, "ghi"));
    auto gap = end("t=S.MOV&scid=S&vend=lumo");
    ASSERT_TRUE(gap);
    EXPECT_EQ(gap->body, R"({"status":400,"msg":"文件不完整"})");

    // Filling the gap makes the file abcdefghi. The next call is still refused, because its scid X
    // is not the S the blocks were uploaded under.
    ASSERT_TRUE(block(3, "def"));
    auto other = end("t=S.MOV&scid=X&vend=lumo");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->body, R"({"status":400,"msg":"视频编号与上传的文件不符"})");
    auto complete = end("t=S.MOV&scid=S&vend=lumo");
    ASSERT_TRUE(complete);
    EXPECT_EQ(complete->status, 200);
    EXPECT_EQ(complete->body, R"({"status":200})");

    // Token U never uploaded anything, and it gets the same reply as a file with a gap.
    auto unknown = end("t=U.MOV");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->body, R"({"status":400,"msg":"文件不完整"})");
    // The three end calls for S are counted: the gap, the wrong scid and the complete file. The
    // call for U is not among them.
    EXPECT_EQ(service.uploads().endCalls("S", "MOV"), 3u);
    EXPECT_EQ(service.uploads().contents("S", "MOV"), "abcdefghi");
}

} // namespace
} // namespace standin

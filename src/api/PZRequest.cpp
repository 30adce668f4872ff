/*
 * Builds unstarted HTTP requests for the service API, one static method per endpoint, on top of a
 * few file-local helpers. GET endpoints assemble their whole URL with stringWithFormat and pass it
 * to get(). POST endpoints hand post() a path and an ordered list of fields. Both helpers read the
 * same process-wide exchange deadline at build time and pass each request through
 * ServiceReply::prepare. The token, the stored device token and the base URL are all read fresh at
 * each call, so two calls can differ if the login state or the user defaults changed between them.
 */
#include "api/PZRequest.h"
#include "platform/foundation/Configuration.h"

#include <atomic>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <random>
#include <utility>

#include "api/Categories.h"
#include "api/Edition.h"
#include "api/LoginState.h"
#include "api/ServiceReply.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSUserDefaults.h"

namespace {

// The user-defaults key under which the push token is looked up; the spelling must match the key
// used when it was written, or no device token is ever found.
constexpr char kDeviceTokenKey[] = "devicekToken";

// A text value as it stands in a query: percent-encoded, so that it can neither end its item nor add
// one, and the URL stays valid for any text; nil is the text of an absent value.
std::string query(const Value& value)
{
    // The nil test comes first, so an absent value becomes the literal text "(null)" rather than
    // being described. A present value is described and then percent-encoded, so for example "a&b"
    // cannot split into two query items.
    return value.isNil() ? std::string("(null)") : PhoneNumberTest::urlEncode(value.description());
}

std::string token()
{
    // The login token as query text. It is read at each call, so a request built before login
    // carries "(null)" and one built after carries the real token.
    return query(getSelfToken());
}

// The push token the application delegate stored, nil when there is none.
Value deviceToken()
{
    // A stored value that is nil, null, or describes as empty text is folded into a plain nil
    // Value. Callers then need only one isNil test to decide whether to send deviceId.
    Value stored = NSUserDefaults::standardUserDefaults()->objectForKey(kDeviceTokenKey);
    if (stored.isNilOrNull() || stored.description().empty()) {
        return Value();
    }
    return stored;
}

bool isLumoEdition()
{
    // Compares the compiled-in edition word as text. The result selects othertype 3 instead of 1
    // in getLumoFriendAt and shareWeibo_withMessage_otherType.
    return std::string_view(kEditionWord) == "lumo";
}

std::atomic<double>& exchangeDeadline()
{
    // A function-local static, initialised once and in a thread-safe way on first use, so the
    // default applies even to requests built before any setter runs. Being atomic, it can be read
    // and written from any thread.
    static std::atomic<double> seconds{PZRequest::kDefaultExchangeSeconds};
    return seconds;
}

Ref<HTTPRequest> get(const std::string& url)
{
    // The deadline is copied onto the request when it is built. A later setExchangeSeconds does
    // not affect requests that already exist.
    auto request = HTTPRequest::requestWithURL(NSURL::URLWithString(url));
    // Configuration and preparation happen only when a request object was produced; otherwise the
    // null Ref is passed through to the caller unchanged.
    if (request) {
        request->setMaximumExchangeSeconds(exchangeDeadline().load());
        ServiceReply::prepare(request);
    }
    return request;
}

// A form on the base URL + path, its fields added in the order given.
Ref<HTTPFormDataRequest> post(std::string_view path, std::initializer_list<std::pair<const char*, Value>> fields)
{
    auto form = HTTPFormDataRequest::requestWithURL(NSURL::URLWithString(PZRequest::apiBaseURL() + std::string(path)));
    form->setMaximumExchangeSeconds(exchangeDeadline().load());
    ServiceReply::prepare(form);
    // The fields are added in the order of the initializer list. That order is the order in which
    // they reach the body, which is why callers list "_method" where they do.
    for (const auto& [key, value] : fields) {
        form->setPostValue_forKey(value, key);
    }
    return form;
}

// A number no earlier call gave just before, so that no cache answers the same URL twice.
int freshNumber()
{
    static std::mutex mutex;
    // Seeded once, on first use, from std::random_device. The generator and the last value are
    // shared by all threads under the mutex.
    static std::mt19937 generator{std::random_device{}()};
    static int last = -1;
    std::lock_guard lock(mutex);
    // Only non-negative values are drawn, so the number written with "%d" never carries a minus
    // sign.
    std::uniform_int_distribution<int> distribution(0, 0x7fffffff);
    int number = distribution(generator);
    // Redraws only when the draw repeats the previous result. For example, a previous value of 17
    // and a draw of 17 forces another draw. Earlier values may still recur later.
    while (number == last) {
        number = distribution(generator);
    }
    last = number;
    return number;
}

long long secondsSince1970(const Value& date)
{
    // The cast truncates toward zero, so fractional seconds are dropped: 1.9 s becomes 1.
    return static_cast<long long>(date.date().timeIntervalSince1970());
}

}  // namespace

double PZRequest::exchangeSeconds()
{
    // Returns the value that the next get or post will copy onto its request.
    return exchangeDeadline().load();
}

void PZRequest::setExchangeSeconds(double seconds)
{
    // Takes effect for requests built after this store. Requests already built keep the deadline
    // they were given.
    exchangeDeadline().store(seconds);
}

std::string PZRequest::apiBaseURL()
{
    // Configuration::serviceHost() is read on each call, so a host change is seen by the next
    // request built. The trailing slash is what lets every endpoint path begin with "m/".
    return "http://" + Configuration::serviceHost() + "/";
}

// ---- People, topics, square ---------------------------------------------------------------------------

Ref<HTTPRequest> PZRequest::getRecommandPeople2At_perPage(int page, int per)
{
    // Unlike most list endpoints, the page size here is the caller's own, not a fixed 20 or 50.
    return get(stringWithFormat("%@m/people.json?page=%d&per=%d", apiBaseURL(), page, per));
}

Ref<HTTPFormDataRequest> PZRequest::followTopic_action(const Value& topicId, bool follow)
{
    // The token is captured now, while the request is built, not when it is sent.
    auto form = post("m/follow-topic.json", {{"stpid", topicId}, {"token", getSelfToken()}});
    // Appending "_method" after the token keeps the field order stpid, token, _method for an
    // unfollow. A follow sends only the first two fields.
    if (!follow) {
        form->setPostValue_forKey("delete", "_method");
    }
    return form;
}

Ref<HTTPRequest> PZRequest::getNewSquareData()
{
    // The page and page size are fixed in the format, so this always asks for the first 20 items.
    return get(stringWithFormat("%@m/category-custom.json?token=%@&mode=v2&page=1&per=20", apiBaseURL(), token()));
}

Ref<HTTPRequest> PZRequest::getNearbyPeopleByScid(const Value& scid)
{
    // The "location" item is sent with no value at all. Only the token and scid vary.
    return get(stringWithFormat("%@m/v2_location.json?token=%@&scid=%@&location=", apiBaseURL(), token(), query(scid)));
}

Ref<HTTPRequest> PZRequest::getV2Comment_atPage(const Value& scid, int page)
{
    // The page size is passed as an argument, 20, rather than written into the format as most
    // other endpoints do.
    return get(stringWithFormat("%@m/v2_comment.json?scid=%@&page=%d&per=%d", apiBaseURL(), query(scid), page, 20));
}

Ref<HTTPFormDataRequest> PZRequest::deleteSign(const Value& scid)
{
    return post("m/video-sign.json", {{"scid", scid}, {"_method", "delete"}, {"token", getSelfToken()}});
}

Ref<HTTPRequest> PZRequest::getMessageAtPage(int page)
{
    return get(stringWithFormat("%@m/sysmsg.json?token=%@&page=%d&per=20", apiBaseURL(), token(), page));
}

Ref<HTTPFormDataRequest> PZRequest::tagVideo_withEmotion(const Value& scid, int emotion)
{
    // The emotion is an int and goes into the form as a number, not as text.
    auto request = post("m/mark.json", {{"scid", scid}, {"icon", emotion}, {"token", getSelfToken()}});
    // What was marked, for whoever hears the reply.
    request->setUserInfo(Value::dictionary({{"scid", scid.isNil() ? Value("") : scid}, {"mark", emotion}}));
    return request;
}

Ref<HTTPRequest> PZRequest::getVideoInfo_withType_isCmtID(const Value& identifier, int fillType, bool isCmtID)
{
    // Both formats take the identifier in the same argument position, so one argument list serves
    // both. Only which of scid and scmtid stays empty changes.
    const char* format = isCmtID ? "%@m/v2_channel.json?scid=&scmtid=%@&token=%@&fillType=%d"
                                 : "%@m/v2_channel.json?scid=%@&scmtid=&token=%@&fillType=%d";
    return get(stringWithFormat(format, apiBaseURL(), query(identifier), token(), fillType));
}

Ref<HTTPRequest> PZRequest::getRecentVisited(const Value& scid)
{
    // A fixed fillType of 64, always with a video id.
    return getVideoInfo_withType_isCmtID(scid, 64, false);
}

Ref<HTTPRequest> PZRequest::getNearbyVideos_atPage(CGPoint point, int page)
{
    // The coordinates are cast to double before being passed variadically to "%f". A point (12.5,
    // 3) gives "location=12.500000,3.000000".
    return get(stringWithFormat("%@m/v2_near.json?location=%f,%f&page=%d&per=20", apiBaseURL(),
                                static_cast<double>(point.x), static_cast<double>(point.y), page));
}

// ---- Session ------------------------------------------------------------------------------------------

Ref<HTTPRequest> PZRequest::loginWithAcount_andPassword(const Value& user, const Value& password)
{
    // A nil password stays nil and is written as "(null)" by query(), not hashed. Any other value
    // is hashed from its description.
    const Value digest = password.isNil() ? Value() : Value(PhoneNumberTest::MD5String(password.description()));
    const Value device = deviceToken();
    // The two URLs differ only by the trailing deviceId item, so deviceId is always last when
    // present.
    if (device.isNil()) {
        return get(
            stringWithFormat("%@m/login.json?user=%@&pwd=%@&type=md5", apiBaseURL(), query(user), query(digest)));
    }
    return get(stringWithFormat("%@m/login.json?user=%@&pwd=%@&type=md5&deviceId=%@", apiBaseURL(), query(user),
                                query(digest), query(device)));
}

Ref<HTTPFormDataRequest> PZRequest::loginWithToken_andSecert_otherType(const Value& token, const Value& secret,
                                                                        int otherType)
{
    auto form = post("m/login.json", {{"user", token}, {"pwd", secret}, {"othertype", otherType}});
    // The device token is read once into a scoped variable, so the test and the value sent come
    // from the same lookup.
    if (Value device = deviceToken(); !device.isNil()) {
        form->setPostValue_forKey(device, "deviceId");
    }
    return form;
}

Ref<HTTPFormDataRequest> PZRequest::logout()
{
    auto form = post("m/logout.json", {{"token", getSelfToken()}});
    // As at login, deviceId is added after the token and only when one is stored.
    if (Value device = deviceToken(); !device.isNil()) {
        form->setPostValue_forKey(device, "deviceId");
    }
    return form;
}

Ref<HTTPRequest> PZRequest::getUserInfo(const Value& suid)
{
    // The random number is a bare item with no key, for example "&12345". Its only effect is to
    // make each URL differ from the previous one.
    return get(stringWithFormat("%@m/user-info.json?suid=%@&token=%@&%d", apiBaseURL(), query(suid), token(),
                                freshNumber()));
}

// ---- Feeds --------------------------------------------------------------------------------------------

Ref<HTTPRequest> PZRequest::getV2FeedAtPage(int page)
{
    // Returns a null Ref, building nothing, when nobody is logged in. Callers must check before
    // calling setDelegate or start.
    if (!isLogin()) {
        return nullptr;
    }
    return get(stringWithFormat("%@m/v2_feed.json?suid=&token=%@&page=%d&per=%d", apiBaseURL(), token(), page, 20));
}

Ref<HTTPRequest> PZRequest::getV2User_atPage(const Value& suid, int page)
{
    return get(stringWithFormat("%@m/v2_user.json?suid=%@&token=%@&page=%d&per=20", apiBaseURL(), query(suid),
                                token(), page));
}

Ref<HTTPRequest> PZRequest::getV2RecentAtPage(int page)
{
    return get(stringWithFormat("%@m/v2_recent.json?token=%@&page=%d&per=20", apiBaseURL(), token(), page));
}

Ref<HTTPRequest> PZRequest::getV2plazaAtPage(int page)
{
    return get(stringWithFormat("%@m/v2_plaza.json?page=%d&per=20", apiBaseURL(), page));
}

Ref<HTTPRequest> PZRequest::getTopicAtPage_topicID(int page, const Value& topicId)
{
    return get(stringWithFormat("%@m/v2_topic.json?token=%@&stpid=%@&page=%d&per=20", apiBaseURL(), token(),
                                query(topicId), page));
}

// ---- Relations ----------------------------------------------------------------------------------------

Ref<HTTPRequest> PZRequest::getFollow_atPage(const Value& suid, int page)
{
    // Same login guard as the feed: a null Ref and no request when logged out.
    if (!isLogin()) {
        return nullptr;
    }
    return get(stringWithFormat("%@m/relation/follow.json?suid=%@&token=%@&page=%d&per=50", apiBaseURL(),
                                query(suid), token(), page));
}

Ref<HTTPRequest> PZRequest::getFans_atPage(const Value& suid, int page)
{
    // Logged out, this returns a null Ref just like getFollow_atPage.
    if (!isLogin()) {
        return nullptr;
    }
    return get(stringWithFormat("%@m/relation/fans.json?suid=%@&token=%@&page=%d&per=50", apiBaseURL(), query(suid),
                                token(), page));
}

Ref<HTTPRequest> PZRequest::getMedia_page_lastMediaId(const Value& suid, int page, const Value&)
{
    // The third argument is unnamed and never read. Paging relies only on page, with a fixed size
    // of 50.
    return get(stringWithFormat("%@m/media.json?suid=%@&token=%@&page=%d&per=%d", apiBaseURL(), query(suid), token(),
                                page, 50));
}

Ref<HTTPFormDataRequest> PZRequest::followHe(const Value& suid)
{
    return post("m/follow.json", {{"suid", suid}, {"token", getSelfToken()}});
}

Ref<HTTPFormDataRequest> PZRequest::unfollowHe(const Value& suid)
{
    // Same path and first fields as followHe. The trailing "_method" = "delete" alone turns the
    // POST into an unfollow.
    return post("m/follow.json", {{"suid", suid}, {"token", getSelfToken()}, {"_method", "delete"}});
}

// ---- Comments, shares, mail ---------------------------------------------------------------------------

Ref<HTTPRequest> PZRequest::getComment_fromWhere(const Value& scid, int page)
{
    return get(stringWithFormat("%@m/comment.json?scid=%@&page=%d&per=20", apiBaseURL(), query(scid), page));
}

Ref<HTTPFormDataRequest> PZRequest::addComment_withContent(const Value& scid, const Value& content)
{
    return post("m/comment.json", {{"scid", scid}, {"token", getSelfToken()}, {"content", content}});
}

Ref<HTTPFormDataRequest> PZRequest::shareMedia_content(const Value& scid, const Value& content)
{
    return post("m/forward.json", {{"scid", scid}, {"content", content}, {"token", getSelfToken()}});
}

Ref<HTTPRequest> PZRequest::getSquare_lastMediaId(int page, const Value&)
{
    // The last-media argument is ignored, as in the other "_lastMediaId" getters.
    return get(stringWithFormat("%@m/plaza.json?page=%d&per=%d", apiBaseURL(), page, 50));
}

Ref<HTTPRequest> PZRequest::getHot_lastMediaId(int page, const Value&)
{
    // categoryId is sent empty on every call.
    return get(stringWithFormat("%@m/category-channel.json?categoryId=&page=%d&per=%d", apiBaseURL(), page, 50));
}

Ref<HTTPFormDataRequest> PZRequest::sendMailTo_withContent(const Value& suid, const Value& content)
{
    return post("m/msg.json", {{"suid", suid}, {"token", getSelfToken()}, {"content", content}});
}

Ref<HTTPRequest> PZRequest::getFeedAtPage_lastMediaId(int page, const Value&)
{
    return get(stringWithFormat("%@m/event.json?token=%@&page=%d&per=%d", apiBaseURL(), token(), page, 50));
}

Ref<HTTPRequest> PZRequest::getMailsWithPage_lastMailId(int page, const Value&)
{
    return get(stringWithFormat("%@m/msgs.json?token=%@&page=%d&per=20", apiBaseURL(), token(), page));
}

Ref<HTTPRequest> PZRequest::getMailWith_page_read(const Value& suid, int page, const Value& read)
{
    return get(stringWithFormat("%@m/msg.json?token=%@&suid=%@&page=%d&per=20&read=%@", apiBaseURL(), token(),
                                query(suid), page, query(read)));
}

Ref<HTTPRequest> PZRequest::getMyCommentPage_read(int page, const Value&)
{
    // The read argument is ignored; "read=no" is fixed in the format.
    return get(stringWithFormat("%@m/reply.json?token=%@&page=%d&per=50&read=no", apiBaseURL(), token(), page));
}

// ---- Profile ------------------------------------------------------------------------------------------

Ref<HTTPFormDataRequest> PZRequest::editUserInfoWithdata(const Value& data)
{
    // Starts with an empty field list, so the order comes entirely from the loop and the token
    // added after it.
    auto form = post("m/modify-info.json", {});
    for (const auto& [key, value] : data.dictionaryItems()) {
        form->setPostValue_forKey(value, key);
    }
    // The token is added after every dictionary entry, whatever keys the dictionary holds.
    form->setPostValue_forKey(getSelfToken(), "token");
    return form;
}

Ref<HTTPFormDataRequest> PZRequest::editUserDesc(const Value& desc)
{
    return editUserInfoWithdata(Value::dictionary({{"desc", desc}}));
}

Ref<HTTPFormDataRequest> PZRequest::editUserNick(const Value& nick)
{
    return editUserInfoWithdata(Value::dictionary({{"nick", nick}}));
}

Ref<HTTPFormDataRequest> PZRequest::editUserPassword_widthOldPassword(const Value& password, const Value& oldPassword)
{
    return editUserInfoWithdata(Value::dictionary({{"pwd", password}, {"old", oldPassword}}));
}

Ref<HTTPFormDataRequest> PZRequest::editUserEmail(const Value& email)
{
    return editUserInfoWithdata(Value::dictionary({{"email", email}}));
}

Ref<HTTPFormDataRequest> PZRequest::editUserPhone(const Value& phone)
{
    return editUserInfoWithdata(Value::dictionary({{"phone", phone}}));
}

Ref<HTTPFormDataRequest> PZRequest::forget(const Value& email)
{
    return post("m/forget-pwd.json", {{"email", email}});
}

Ref<HTTPFormDataRequest> PZRequest::editUserAvatar(const Value& image)
{
    auto form = post("m/upload-icon.json", {});
    // A nil or null image adds no file part, so the request carries only the token.
    if (!image.isNilOrNull()) {
        form->setData_withFileName_andContentType_forKey(image.data(), "avatar.jpg", "image/jpeg", "icon");
    }
    form->setPostValue_forKey(getSelfToken(), "token");
    return form;
}

Ref<HTTPFormDataRequest> PZRequest::editUserCover(const Value& image)
{
    auto form = post("m/upload-cover.json", {});
    // Same as the avatar, except that the part key is "cover" and the file is named and typed as
    // PNG.
    if (!image.isNilOrNull()) {
        form->setData_withFileName_andContentType_forKey(image.data(), "avatar.png", "image/x-png", "cover");
    }
    form->setPostValue_forKey(getSelfToken(), "token");
    return form;
}

// ---- Microblog accounts -------------------------------------------------------------------------------

Ref<HTTPFormDataRequest> PZRequest::bindUserWeibo_weiboTokenSecret(const Value& weiboToken, const Value& secret)
{
    // The field names weiboToken and weiboTokenSecret are the same as in the other bind call; only
    // the path differs.
    return post("m/bind-lumoweibo.json",
                {{"weiboToken", weiboToken}, {"weiboTokenSecret", secret}, {"token", getSelfToken()}});
}

Ref<HTTPFormDataRequest> PZRequest::bindUserQQWeibo_weiboTokenSecret(const Value& weiboToken, const Value& secret)
{
    return post("m/bind-qweibo.json",
                {{"weiboToken", weiboToken}, {"weiboTokenSecret", secret}, {"token", getSelfToken()}});
}

Ref<HTTPFormDataRequest> PZRequest::unbindUserQQWeibo()
{
    return post("m/unbind-qweibo.json", {{"token", getSelfToken()}});
}

// ---- Videos and comments ------------------------------------------------------------------------------

Ref<HTTPFormDataRequest> PZRequest::deleteMedia(const Value& scid)
{
    return post("m/media.json", {{"scid", scid}, {"token", getSelfToken()}, {"_method", "delete"}});
}

Ref<HTTPFormDataRequest> PZRequest::replyCommentID_withContent(const Value& commentId, const Value& content)
{
    return post("m/reply.json", {{"commentId", commentId}, {"token", getSelfToken()}, {"content", content}});
}

// ---- Finding friends ----------------------------------------------------------------------------------

Ref<HTTPRequest> PZRequest::getFriends(const Value& suid)
{
    if (!isLogin()) {
        return nullptr;
    }
    // Guarded by login like the other relation lists. The result is not paged.
    return get(stringWithFormat("%@m/relation/friend.json?suid=%@&token=%@", apiBaseURL(), query(suid), token()));
}

Ref<HTTPRequest> PZRequest::getPossibleKnownAtPage(int page)
{
    return get(stringWithFormat("%@m/find-friend.json?token=%@&page=%d&per=50", apiBaseURL(), token(), page));
}

Ref<HTTPRequest> PZRequest::getQQFriendAtPage(int page)
{
    return get(stringWithFormat("%@m/v2_weibofriends.json?token=%@&othertype=2&page=%d&per=20", apiBaseURL(), token(),
                                page));
}

Ref<HTTPRequest> PZRequest::getLumoFriendAt(int page)
{
    // The edition decides othertype: 3 when isLumoEdition() is true, otherwise 1. The QQ list
    // above always sends 2.
    return get(stringWithFormat("%@m/v2_weibofriends.json?token=%@&othertype=%d&page=%d&per=20", apiBaseURL(),
                                token(), isLumoEdition() ? 3 : 1, page));
}

Ref<HTTPRequest> PZRequest::searchByUserName(const Value& name)
{
    return get(stringWithFormat("%@m/search-user.json?token=%@&keyword=%@&page=1&per=50", apiBaseURL(), token(),
                                query(name)));
}

Ref<HTTPRequest> PZRequest::getRecommandPeople()
{
    return get(stringWithFormat("%@m/recommend.json?page=1&per=20", apiBaseURL()));
}

// ---- Reports, shares, search --------------------------------------------------------------------------

Ref<HTTPFormDataRequest> PZRequest::sendFeedback(const Value& text)
{
    return post("m/error-report.json", {{"errorDesc", text}, {"token", getSelfToken()}});
}

Ref<HTTPFormDataRequest> PZRequest::setVideo_limit(const Value& scid, const Value& suids)
{
    return post("m/share-with.json", {{"scid", scid}, {"token", getSelfToken()}, {"suids", suids}});
}

Ref<HTTPFormDataRequest> PZRequest::deleteComment(const Value& commentId)
{
    return post("m/comment.json", {{"commentId", commentId}, {"token", getSelfToken()}, {"_method", "delete"}});
}

Ref<HTTPFormDataRequest> PZRequest::shareWeiboWithScid_withMsg(const Value& scid, const Value& message)
{
    auto form = post("m/share-lumoweibo.json", {});
    // A nil scid leaves the field out entirely. This differs from post()'s fields, where a nil
    // value is still added under its key.
    if (!scid.isNil()) {
        form->setPostValue_forKey(scid, "scid");
    }
    form->setPostValue_forKey(message, "msg");
    form->setPostValue_forKey(getSelfToken(), "token");
    return form;
}

Ref<HTTPFormDataRequest> PZRequest::shareQQWeiboWithScid_withMsg(const Value& scid, const Value& message)
{
    auto form = post("m/share-qweibo.json", {});
    if (!scid.isNil()) {
        form->setPostValue_forKey(scid, "scid");
    }
    form->setPostValue_forKey(message, "msg");
    form->setPostValue_forKey(getSelfToken(), "token");
    return form;
}

Ref<HTTPFormDataRequest> PZRequest::reportWithScid(const Value& scid)
{
    return post("m/channel-report.json", {{"scid", scid}, {"token", getSelfToken()}});
}

Ref<HTTPFormDataRequest> PZRequest::searchWithType_content(const Value& type, const Value& keyword)
{
    // No token is sent, and the page size 50 is added as a number field.
    return post("m/search-channel.json", {{"type", type}, {"keyword", keyword}, {"per", 50}});
}

// ---- Statistics ---------------------------------------------------------------------------------------

Ref<HTTPRequest> PZRequest::getVersionAndSendStastic(const Value& sessions)
{
    std::string times;
    // An empty array adds no time pairs, so the URL ends right after the username.
    for (const Value& session : sessions.arrayItems()) {
        const Value start = session["startTime"];
        const Value end = session["endTime"];
        NSLog("start %@, end %@", start, end);
        // Each session appends one start/end pair in array order. Two sessions give
        // "&iosStartTimeis=a&iosEndTimeis=b&iosStartTimeis=c&iosEndTimeis=d".
        times += stringWithFormat("&iosStartTimeis=%d&iosEndTimeis=%d", secondsSince1970(start), secondsSince1970(end));
    }
    // The user name is percent-encoded, but the time pairs are appended raw after it because they
    // contain only digits and fixed keys.
    const std::string url = stringWithFormat("%@m/ver.json?os=ios5&device=IPhone4&username=%@%@", apiBaseURL(),
                                             query(getUserName()), times);
    NSLog("send stastic %@", url);
    return get(url);
}

Ref<HTTPRequest> PZRequest::getVersionAndSendStasticTimes()
{
    // The current time is truncated to whole seconds, and only a start time is sent.
    const std::string now =
        stringWithFormat("&iosStartTimeis=%d", static_cast<long long>(NSDate::date().timeIntervalSince1970()));
    const std::string url =
        stringWithFormat("%@m/ver.json?os=ios5&device=IPhone4&username=%@%@", apiBaseURL(), query(getUserName()), now);
    NSLog("send stastic %@", url);
    return get(url);
}

// ---- Topics, reminders, settings ----------------------------------------------------------------------

Ref<HTTPRequest> PZRequest::getAtMeResult(int page)
{
    return get(stringWithFormat("%@m/atme.json?token=%@&page=%d&per=50", apiBaseURL(), token(), page));
}

Ref<HTTPRequest> PZRequest::getAllTopic(int page)
{
    return get(stringWithFormat("%@m/all-topic.json?page=%d&per=20", apiBaseURL(), page));
}

Ref<HTTPRequest> PZRequest::getTopicFollowedAt(int page)
{
    return get(stringWithFormat("%@m/follow-topic.json?token=%@&page=%d&per=20", apiBaseURL(), token(), page));
}

Ref<HTTPFormDataRequest> PZRequest::modifyVideo_withTitle(const Value& scid, const Value& title)
{
    return post("m/modify-channel.json", {{"scid", scid}, {"title", title}, {"token", getSelfToken()}});
}

Ref<HTTPFormDataRequest> PZRequest::modifyVideo_withLocationx_Y(const Value& scid, double x, double y)
{
    // The location is formatted as text before it is added. x = 1.5 and y = 2 give
    // "1.500000,2.000000". This field comes first, ahead of scid.
    return post("m/modify-channel.json",
                {{"location", stringWithFormat("%f,%f", x, y)}, {"scid", scid}, {"token", getSelfToken()}});
}

Ref<HTTPRequest> PZRequest::getRemind()
{
    // This is the last of the five login-guarded methods and returns a null Ref when logged out.
    if (!isLogin()) {
        return nullptr;
    }
    return get(stringWithFormat("%@m/v2_remind.json?token=%@", apiBaseURL(), token()));
}

Ref<HTTPFormDataRequest> PZRequest::userSetting_withValue(const Value& flag, const Value& value)
{
    return post("m/user-settings.json", {{"flag", flag}, {"value", value}, {"token", getSelfToken()}});
}

Ref<HTTPRequest> PZRequest::getUserSetting()
{
    return get(stringWithFormat("%@m/user-settings.json?token=%@", apiBaseURL(), token()));
}

Ref<HTTPFormDataRequest> PZRequest::unbindUserWeibo(const Value& otherType)
{
    return post("m/unbind-weibo.json", {{"othertype", otherType}, {"token", getSelfToken()}});
}

Ref<HTTPRequest> PZRequest::getTopic_withPer(int page, int per)
{
    // Unlike getAllTopic, this sends the token and takes the page size from the caller.
    return get(stringWithFormat("%@m/all-topic.json?token=%@&page=%d&per=%d", apiBaseURL(), token(), page, per));
}

Ref<HTTPFormDataRequest> PZRequest::shareWeibo_withMessage_otherType(const Value& scid, const Value& message,
                                                                     const Value& otherType)
{
    Value sent = otherType;
    // The comparison is on the description, so both the text "1" and the number 1 are rewritten to
    // "3", but only in this edition. Any other value, such as "2", is sent unchanged.
    if (isLumoEdition() && otherType.description() == "1") {
        sent = "3";
    }
    return post("m/share-weibo.json",
                {{"othertype", sent}, {"scid", scid}, {"msg", message}, {"token", getSelfToken()}});
}

/*
 * Tests the stored login account: the dictionary that storeUserInfo and appendUserInfo write to
 * the standard user defaults under kAcountInfoKey, which isLogin and the getters read again at
 * each call. The fixture combines recordHooks, whose engine and delegate calls land in log.calls,
 * with observeNotifications. That adds each login notification and the token stored when it
 * arrives, so one list shows the order in which storeUserInfo, Logout and the notifications act.
 * Other tests cover how loginReplyRefusal reads login replies, how nulls are dropped before
 * storing, and how getUserMediaFolder maps a user name to one folder directly inside Documents.
 */
#include <filesystem>

#include "ApiTestSupport.h"
#include "api/LoginState.h"
#include "net/json/JsonParser.h"
#include "api/Tool.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"

namespace apitest {
namespace {

class LoginStateTest : public ApiTest {
protected:
    // Records the two login notifications into the call log, with the token stored when each arrives.
    void observeNotifications()
    {
        // One observer object holds both registrations, so TearDown can remove them with a single
        // call.
        observer = NSObject::create();
        for (const char* name : {kLoginSuccessNotification, kLogoutDoneNotification}) {
            NSNotificationCenter::defaultCenter()->addObserver(
                observer, name, Value(), [this](const Ref<NSNotification>& note) {
                    // Reading the token at arrival shows whether the account was already stored,
                    // or already removed, when the notification was posted.
                    log.calls.push_back(note->name() + " " + getSelfToken().description());
                });
        }
    }
    // The handlers capture this, so they are removed while the fixture still exists; otherwise a
    // notification posted later would call into a destroyed test.
    void TearDown() override
    {
        if (observer) {
            NSNotificationCenter::defaultCenter()->removeObserver(observer);
        }
        ApiTest::TearDown();
    }
    std::string documents() const { return FoundationRoots::documentsDirectory(); }

    Ref<NSObject> observer;
};

// With no account stored, every getter gives nil or 0 and the first-login tip is still due. No id,
// not even nil, counts as the user's own.
TEST_F(LoginStateTest, NoAccountReadsAsLoggedOut)
{
    EXPECT_FALSE(isLogin());
    EXPECT_TRUE(getSelfToken().isNil());
    EXPECT_TRUE(getSelfSuid().isNil());
    EXPECT_TRUE(getSelfNick().isNil());
    EXPECT_TRUE(getUserName().isNil());
    EXPECT_EQ(getLoginType(), 0);
    EXPECT_TRUE(isFirstLogin());
    EXPECT_FALSE(acountIsSelf("1001"));
    EXPECT_FALSE(acountIsSelf(Value()));
}

// storeUserInfo stores the reply whole in place of the old account. It then posts the
// notification, sets the engine's token and asks for reminders, in that order. The second store
// shows that canlive and the first nick do not carry over.
TEST_F(LoginStateTest, StoringALoginReplacesTheWholeAccountAndTellsTheNotificationEngineAndDelegateInOrder)
{
    recordHooks();
    observeNotifications();
    storeUserInfo(Value::dictionary({{"status", 200}, {"token", "t1"}, {"suid", "1001"}, {"nick", "阿明"},
                                     {"username", "aming"}, {"canlive", true}}));
    storeUserInfo(Value::dictionary({{"status", 200}, {"token", "t2"}, {"suid", "1002"}, {"username", "bo"}}));

    EXPECT_EQ(log.calls, (std::vector<std::string>{"login_success t1", "engine setToken t1 logged in", "getRemind",
                                                   "login_success t2", "engine setToken t2 logged in",
                                                   "getRemind"}));
    const Value stored = NSUserDefaults::standardUserDefaults()->objectForKey(kAcountInfoKey);
    // Only the second reply's keys are stored, plus nick, which storing adds when the reply has
    // none.
    EXPECT_EQ(stored.allKeys(), (std::vector<std::string>{"status", "token", "suid", "username", "nick"}));
    EXPECT_EQ(getSelfNick(), Value(""));  // nothing of the first account survives; no nick chosen yet
    EXPECT_EQ(getSelfToken(), Value("t2"));
    EXPECT_EQ(getSelfSuid(), Value("1002"));
}

// The status may be the number 200, the string "200" or 200.0, but a boolean does not count. The
// token is readable after every store, so a refused reply still replaces the account.
TEST_F(LoginStateTest, OnlyAStatusOf200IsLoggedInYetAnyReplyIsStored)
{
    const struct {
        Value status;
        bool loggedIn;
    } cases[] = {
        {200, true}, {"200", true}, {200.0, true}, {500, false}, {"ok", false}, {Value(), false}, {true, false},
    };
    for (const auto& c : cases) {
        Value reply = Value::dictionary({{"token", "t"}, {"msg", "用户名或密码错误"}});
        if (!c.status.isNil()) {
            reply.setObject_forKey(c.status, "status");
        }
        storeUserInfo(reply);
        EXPECT_EQ(isLogin(), c.loggedIn) << c.status.description();
        EXPECT_EQ(getSelfToken(), Value("t")) << c.status.description();
    }
}

// A reply is a login only with status 200 and the account it logged in; every other reply names why not,
// and a reply without a status is never taken for a success, whatever its message says.
TEST_F(LoginStateTest, OnlyAReplyWithItsAccountIsALogin)
{
    const std::string incomplete = "登录没有成功：服务器的回复里没有完整的账号信息，请稍后再试。";
    const std::string unreadable = "登录没有成功：服务器的回复无法识别，请稍后再试。";
    // An empty refusal means a login. A 200 whose token or suid is missing, null, empty or not
    // text is incomplete, while a numeric suid is accepted. A reply with no usable status, one
    // that is not a dictionary, or empty text is unreadable. A refusal that carries a message
    // returns the service's own words.
    const struct {
        const char* json;
        std::string refusal;
    } cases[] = {
        {R"({"status":200,"token":"t","suid":"1001","nick":"小明"})", ""},
        {R"({"status":"200","token":"t","suid":1001,"nick":"小明"})", ""},
        {R"({"status":200,"suid":"1001","nick":"小明"})", incomplete},
        {R"({"status":200,"token":null,"suid":"1001","nick":"小明"})", incomplete},
        {R"({"status":200,"token":"t","suid":"","nick":"小明"})", incomplete},
        // The nick is for display only: an account may have none chosen yet.
        {R"({"status":200,"token":"t","suid":"1001","nick":null})", ""},
        {R"({"status":200,"token":"t","suid":"1001","nick":""})", ""},
        {R"({"status":200,"token":"t","suid":"1001"})", ""},
        {R"({"status":200,"token":"","suid":"1001","nick":"小明"})", incomplete},
        {R"({"status":200,"token":{},"suid":"1001","nick":"小明"})", incomplete},
        {R"({"msg":"登录成功","token":"t","suid":"1001","nick":"小明"})", unreadable},
        {R"({"status":null,"msg":"登录成功"})", unreadable},
        {R"({"status":400,"msg":"用户名或密码错误"})", "用户名或密码错误"},
        {R"({"status":400,"msg":""})", unreadable},
        {R"([200])", unreadable},
        {"", unreadable},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(loginReplyRefusal(NSString_JsonParsing::JSONValue(c.json)), c.refusal) << c.json;
    }
}

// A login without a nick is an account whose nick is not chosen yet: it is stored with the empty nick,
// which every screen reads as a text.
TEST_F(LoginStateTest, ALoginWithoutANickIsStoredWithTheEmptyNick)
{
    // Whether the nick is null, empty or missing, it is stored as the empty string and the login
    // still counts.
    for (const char* json : {R"({"status":200,"token":"t","suid":"1001","nick":null})",
                             R"({"status":200,"token":"t","suid":"1001","nick":""})",
                             R"({"status":200,"token":"t","suid":"1001"})"}) {
        const Value reply = NSString_JsonParsing::JSONValue(json);
        ASSERT_EQ(loginReplyRefusal(reply), "") << json;
        storeUserInfo(reply);
        EXPECT_TRUE(isLogin()) << json;
        EXPECT_EQ(getSelfNick(), Value("")) << json;
    }
}

TEST_F(LoginStateTest, NullFieldsOfALoginReplyDoNotKeepItFromBeingStored)
{
    // Null leaves are dropped at every depth before storing. A null key is left out, a nested
    // dictionary loses its null entry, and an array closes up around its null.
    storeUserInfo(Value::dictionary({{"status", 200},
                                     {"token", "t"},
                                     {"phone", Value::null()},
                                     {"qWeibo", Value::dictionary({{"weiboNick", Value::null()}, {"weiboToken", "q"}})},
                                     {"icons", Value::array({"a", Value::null(), "b"})}}));
    // Reading again after the defaults are reset shows that the cleaned account is what was kept.
    NSUserDefaults::resetStandardUserDefaults();  // and it survives a relaunch
    EXPECT_TRUE(isLogin());
    const Value stored = NSUserDefaults::standardUserDefaults()->objectForKey(kAcountInfoKey);
    EXPECT_TRUE(stored["phone"].isNil());
    EXPECT_EQ(stored["qWeibo"]["weiboToken"], Value("q"));
    EXPECT_TRUE(stored["qWeibo"]["weiboNick"].isNil());
    EXPECT_EQ(stored["icons"], Value::array({"a", "b"}));
}

TEST_F(LoginStateTest, AppendingSetsOrRemovesOneKeyAndTellsNobody)
{
    recordHooks();
    observeNotifications();
    appendUserInfo("only", "nick");  // no account yet: a record of one key, still logged out
    EXPECT_EQ(NSUserDefaults::standardUserDefaults()->objectForKey(kAcountInfoKey), Value::dictionary({{"nick", "only"}}));
    EXPECT_FALSE(isLogin());

    // Writing the account straight into the defaults skips storeUserInfo, so no hook runs and the
    // log stays empty.
    NSUserDefaults::standardUserDefaults()->setObject_forKey(
        Value::dictionary({{"status", 200}, {"token", "old"}, {"bindQWeibo", true}, {"qWeibo", Value::dictionary()}}),
        kAcountInfoKey);
    appendUserInfo("new", "token");           // a password change replaces the token
    appendUserInfo(Value(), "bindQWeibo");    // nil removes
    appendUserInfo(Value::null(), "qWeibo");  // so does a null taken from a reply
    // A dictionary value is cleaned like a stored reply: its null entry is left out.
    appendUserInfo(Value::dictionary({{"weiboNick", "n"}, {"weiboToken", Value::null()}}), "lumoWeibo");

    EXPECT_TRUE(isLogin());
    EXPECT_EQ(getSelfToken(), Value("new"));
    const Value stored = NSUserDefaults::standardUserDefaults()->objectForKey(kAcountInfoKey);
    EXPECT_EQ(stored.allKeys(), (std::vector<std::string>{"status", "token", "lumoWeibo"}));
    EXPECT_EQ(stored["lumoWeibo"], Value::dictionary({{"weiboNick", "n"}}));
    // Neither the engine, the delegate nor any notification heard of the appends.
    EXPECT_TRUE(log.calls.empty());
}

TEST_F(LoginStateTest, LogoutRemovesTheAccountThenTellsTheNotificationAndTheEngine)
{
    recordHooks();
    storeUserInfo(Value::dictionary({{"status", 200}, {"token", "t"}}));
    // The log is cleared so only Logout's calls are compared.
    log.calls.clear();
    observeNotifications();
    Logout();
    // The notification sees no token, so the account is gone before the notification is posted;
    // the engine logs out after it.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"logout_done (null)", "engine logOut"}));
    EXPECT_FALSE(isLogin());
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults()->objectForKey(kAcountInfoKey).isNil());
}

// There is no recordHooks call here. With no hooks recorded, the shell helpers must simply return,
// and storing and Logout must still change the login state.
TEST_F(LoginStateTest, WithoutTheModulesAboveLoginAndLogoutStillWork)
{
    storeUserInfo(Value::dictionary({{"status", 200}, {"token", "t"}}));
    EXPECT_TRUE(isLogin());
    PresentLogin();
    ShowNetError();
    Logout();
    EXPECT_FALSE(isLogin());
}

TEST_F(LoginStateTest, ShellHelpersReachTheApplicationDelegate)
{
    recordHooks();
    PresentLogin();
    ShowNetError("分享失败");
    ShowNetError();
    // ShowNetError with no text passes nil, which is logged as (null).
    EXPECT_EQ(log.calls, (std::vector<std::string>{"presentLogin", "showNetError 分享失败", "showNetError (null)"}));
}

TEST_F(LoginStateTest, GettersReadTheAccountAtEachCall)
{
    // otherLoginMode may be missing, a number or a numeric string; anything else, such as a
    // dictionary, reads as 0.
    const struct {
        Value mode;
        int loginType;
    } modes[] = {{Value(), 0}, {0, 0}, {2, 2}, {"3", 3}, {Value::dictionary(), 0}};
    for (const auto& m : modes) {
        Value account = Value::dictionary({{"status", 200}, {"suid", "1001"}, {"username", "aming"}, {"nick", "阿明"}});
        if (!m.mode.isNil()) {
            account.setObject_forKey(m.mode, "otherLoginMode");
        }
        // Each pass writes a new account and getLoginType reads it at once, so a cached value
        // would fail the next pass.
        NSUserDefaults::standardUserDefaults()->setObject_forKey(account, kAcountInfoKey);
        EXPECT_EQ(getLoginType(), m.loginType) << m.mode.description();
    }
    EXPECT_EQ(getSelfNick(), Value("阿明"));
    EXPECT_EQ(getUserName(), Value("aming"));
    EXPECT_EQ(Tool::getSelfUsername(), Value("aming"));
    // This account has no token, so Tool's getter gives nil as well.
    EXPECT_TRUE(Tool::getSelfToken().isNil());
    EXPECT_TRUE(acountIsSelf("1001"));
    EXPECT_TRUE(acountIsSelf(1001));  // ids come as numbers in some replies
    EXPECT_FALSE(acountIsSelf("1002"));
    EXPECT_FALSE(acountIsSelf(Value()));
}

TEST_F(LoginStateTest, TheFirstLoginTipIsShownOnce)
{
    storeUserInfo(Value::dictionary({{"status", 200}, {"token", "t"}}));
    // A fresh store makes the tip due; TipsShowed clears it without touching the account.
    EXPECT_TRUE(isFirstLogin());
    TipsShowed();
    EXPECT_FALSE(isFirstLogin());
    EXPECT_EQ(getSelfToken(), Value("t"));
    storeUserInfo(Value::dictionary({{"status", 200}, {"token", "t2"}}));  // a new login asks again
    EXPECT_TRUE(isFirstLogin());
}

TEST_F(LoginStateTest, TheMediaFolderIsTheUsersFolderInDocuments)
{
    NSLogCapture logged(true);
    appendUserInfo("aming", "username");
    const std::string folder = getUserMediaFolder();
    EXPECT_EQ(folder, documents() + "/aming");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(Tool::getUserMediaFolder(), folder);  // an existing folder is fine
    // Each call logs the folder path with a ---- prefix, so two calls give two lines.
    EXPECT_EQ(logged.count("----" + folder), 2u);

    appendUserInfo("a.b-c_d@mail.com", "username");  // an ordinary name keeps its form
    EXPECT_EQ(getUserMediaFolder(), documents() + "/a.b-c_d@mail.com");
}

TEST_F(LoginStateTest, NoFolderIsMadeWithoutAUser)
{
    // Without a username the path ends in (null), and an empty one leaves Documents plus a slash.
    // Neither call creates anything.
    EXPECT_EQ(getUserMediaFolder(), documents() + "/(null)");
    appendUserInfo("", "username");
    EXPECT_EQ(getUserMediaFolder(), documents() + "/");
    EXPECT_TRUE(std::filesystem::is_empty(documents()));
}

TEST_F(LoginStateTest, AUserNameNeverLeadsOutOfTheDocumentsFolder)
{
    std::set<std::string> folders;
    // Names with dots, slashes and percent signs must each map to one folder directly inside
    // Documents, never . or .., and the folder is created on the spot.
    for (const char* name : {"..", ".", "/", "../../etc", "a/b", "a/../../b", "%2E%2E", "50%off"}) {
        appendUserInfo(name, "username");
        const std::filesystem::path folder = getUserMediaFolder();
        EXPECT_EQ(folder.parent_path(), std::filesystem::path(documents())) << name;
        EXPECT_NE(folder.filename(), "..") << name;
        EXPECT_NE(folder.filename(), ".") << name;
        EXPECT_TRUE(std::filesystem::is_directory(folder)) << name;
        folders.insert(folder.string());
    }
    // Eight names give eight folders, so no two of them, such as ".." and "%2E%2E", collapse into
    // one.
    EXPECT_EQ(folders.size(), 8u);  // different names, different folders
    // Nothing was made beside Documents.
    for (const auto& entry : std::filesystem::directory_iterator(NSHomeDirectory())) {
        EXPECT_TRUE(entry.path().filename() == "Documents" || entry.path().filename() == "Library" ||
                    entry.path().filename() == "tmp")
            << entry.path();
    }
}

}  // namespace
}  // namespace apitest

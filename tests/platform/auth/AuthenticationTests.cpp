// Authentication objects: reading challenges, choosing a scheme, Basic and Digest headers against known
// values, validity after a repeated challenge.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

#include "platform/cfnetwork/CFHTTPAuthentication.h"
#include "platform/foundation/Base64.h"

namespace {

Ref<CFHTTPMessage> response(int code, const std::vector<std::pair<std::string, std::string>>& headers)
{
    auto message = CFHTTPMessage::createResponse(code, code == 407 ? "Proxy Authentication Required" : "Unauthorized",
                                                 kCFHTTPVersion1_1);
    for (const auto& [name, value] : headers) {
        message->addReceivedHeaderField(name, value);
    }
    message->markHeaderComplete();
    return message;
}

Ref<CFHTTPMessage> request(const std::string& url, const std::string& method = "GET")
{
    return CFHTTPMessage::createRequest(method, NSURL::URLWithString(url), kCFHTTPVersion1_1);
}

// The parameters of an "Authorization: Digest ..." value.
std::map<std::string, std::string> digestFields(const std::string& header)
{
    EXPECT_EQ(header.rfind("Digest ", 0), 0u) << header;
    auto challenges = CFHTTPAuthentication::parseChallenges(header);
    EXPECT_EQ(challenges.size(), 1u);
    std::map<std::string, std::string> out;
    for (const auto& [name, value] : challenges.at(0).parameters) {
        out[name] = value;
    }
    return out;
}

const char kRFC2617Challenge[] =
    "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
    "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";

TEST(AuthenticationChallenges, ParsesSchemesParametersQuotingAndToken68)
{
    struct Case {
        const char* header;
        std::vector<std::string> schemes;
        std::vector<std::vector<std::pair<std::string, std::string>>> parameters;
        std::vector<std::string> token68;
    };
    const Case cases[] = {
        {"Basic realm=\"simple\"", {"Basic"}, {{{"realm", "simple"}}}, {""}},
        {"Basic realm=plain", {"Basic"}, {{{"realm", "plain"}}}, {""}},
        {"Newauth realm=\"apps\", type=1, title=\"Login to \\\"apps\\\"\", Basic realm=\"simple\"",
         {"Newauth", "Basic"},
         {{{"realm", "apps"}, {"type", "1"}, {"title", "Login to \"apps\""}}, {{"realm", "simple"}}},
         {"", ""}},
        {"NTLM, Negotiate, Basic realm=\"a, b\"", {"NTLM", "Negotiate", "Basic"}, {{}, {}, {{"realm", "a, b"}}},
         {"", "", ""}},
        {"NTLM TlRMTVNTUAACAAAADAAMADAAAAA=, Basic Realm = \"x\"", {"NTLM", "Basic"}, {{}, {{"realm", "x"}}},
         {"TlRMTVNTUAACAAAADAAMADAAAAA=", ""}},
        {"  ,Digest  realm=\"r\",nonce=\"n\" ,, qop=auth", {"Digest"}, {{{"realm", "r"}, {"nonce", "n"}, {"qop", "auth"}}},
         {""}},
        {"Basic realm=\"unterminated", {"Basic"}, {{{"realm", "unterminated"}}}, {""}},
        {"realm=\"orphan\", Basic", {"Basic"}, {{}}, {""}},
        {"", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        auto challenges = CFHTTPAuthentication::parseChallenges(c.header);
        ASSERT_EQ(challenges.size(), c.schemes.size());
        for (size_t i = 0; i < challenges.size(); ++i) {
            EXPECT_EQ(challenges[i].scheme, c.schemes[i]);
            EXPECT_EQ(challenges[i].parameters, c.parameters[i]);
            EXPECT_EQ(challenges[i].token68, c.token68[i]);
        }
    }
}

TEST(AuthenticationChallenges, TakesTheStrongestSchemeItCanAnswer)
{
    struct Case {
        std::vector<std::string> lines;  // one "WWW-Authenticate" line each
        const char* method;
        const char* realm;
        bool valid;
    };
    const Case cases[] = {
        {{"Basic realm=\"b\""}, "Basic", "b", true},
        {{"basic realm=\"b\""}, "Basic", "b", true},
        {{"Basic realm=\"b\"", "Digest realm=\"d\", nonce=\"n\""}, "Digest", "d", true},
        {{"Basic realm=\"b\", Digest realm=\"d\", nonce=\"n\", qop=\"auth\""}, "Digest", "d", true},
        {{"Digest realm=\"md5\", nonce=\"n\", algorithm=MD5, Digest realm=\"sha\", nonce=\"n\", algorithm=SHA-256"},
         "Digest", "sha", true},
        // The platform's order: NTLM first.
        {{"Basic realm=\"b\"", "NTLM", "Digest realm=\"d\", nonce=\"n\""}, "NTLM", "", true},
        {{"NTLM"}, "NTLM", "", true},
        // An NTLM token that is no challenge message cannot be answered.
        {{"NTLM bm90IGEgbWVzc2FnZQ==", "Basic realm=\"b\""}, "Basic", "b", true},
        // Digest forms that cannot be answered leave Basic.
        {{"Digest realm=\"d\", nonce=\"n\", qop=\"auth-int\"", "Basic realm=\"b\""}, "Basic", "b", true},
        {{"Digest realm=\"d\", nonce=\"n\", algorithm=SHA-512-256", "Basic realm=\"b\""}, "Basic", "b", true},
        {{"Digest realm=\"d\"", "Basic realm=\"b\""}, "Basic", "b", true},
        // Nothing answerable: an object that says so.
        {{"Negotiate", "Bearer realm=\"api\""}, "Negotiate", "", false},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> headers;
        for (const auto& line : c.lines) {
            headers.emplace_back("WWW-Authenticate", line);
        }
        SCOPED_TRACE(c.lines.front());
        auto auth = CFHTTPAuthentication::createFromResponse(response(401, headers));
        ASSERT_TRUE(auth);
        EXPECT_EQ(auth->copyMethod(), c.method);
        EXPECT_EQ(auth->copyRealm(), c.realm);
        CFStreamError error;
        EXPECT_EQ(auth->isValid(&error), c.valid);
        if (!c.valid) {
            EXPECT_EQ(error, (CFStreamError{kCFStreamErrorDomainHTTP, kCFStreamErrorHTTPAuthenticationTypeUnsupported}));
        }
    }
}

TEST(AuthenticationChallenges, NoObjectWithoutAChallenge)
{
    EXPECT_FALSE(CFHTTPAuthentication::createFromResponse(nullptr));
    EXPECT_FALSE(CFHTTPAuthentication::createFromResponse(response(401, {})));
    EXPECT_FALSE(CFHTTPAuthentication::createFromResponse(response(401, {{"WWW-Authenticate", " , "}})));
    // The header of the other kind of challenge does not count.
    EXPECT_FALSE(CFHTTPAuthentication::createFromResponse(response(401, {{"Proxy-Authenticate", "Basic realm=x"}})));
    EXPECT_FALSE(CFHTTPAuthentication::createFromResponse(response(407, {{"WWW-Authenticate", "Basic realm=x"}})));
    EXPECT_FALSE(CFHTTPAuthentication::createFromResponse(response(200, {{"WWW-Authenticate", "Basic realm=x"}})));
    // A request is not a response.
    EXPECT_FALSE(CFHTTPAuthentication::createFromResponse(request("http://h/")));
}

TEST(AuthenticationChallenges, WhatEachSchemeNeeds)
{
    struct Case {
        const char* header;
        bool domain;
        bool userAndPassword;
        bool ordered;
    };
    const Case cases[] = {
        {"Basic realm=x", false, true, false},
        {"Digest realm=x, nonce=n", false, true, false},
        {"NTLM", true, true, true},
        {"Negotiate", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        auto auth = CFHTTPAuthentication::createFromResponse(response(401, {{"WWW-Authenticate", c.header}}));
        ASSERT_TRUE(auth);
        EXPECT_EQ(auth->requiresAccountDomain(), c.domain);
        EXPECT_EQ(auth->requiresUserNameAndPassword(), c.userAndPassword);
        EXPECT_EQ(auth->requiresOrderedRequests(), c.ordered);
        EXPECT_FALSE(auth->isProxyAuthentication());
    }
    auto digest = CFHTTPAuthentication::createFromResponse(
        response(401, {{"WWW-Authenticate", "Digest realm=x, nonce=n, domain=\"/a http://h/b\""}}));
    EXPECT_EQ(digest->copyDomains(), (std::vector<std::string>{"/a", "http://h/b"}));
}

TEST(AuthenticationApply, BasicHeaderForServerAndProxy)
{
    auto server = CFHTTPAuthentication::createFromResponse(response(401, {{"WWW-Authenticate", "Basic realm=\"r\""}}));
    auto message = request("http://h/x");
    Value credentials = Value::dictionary({{kCFHTTPAuthenticationUsername, Value("Aladdin")},
                                           {kCFHTTPAuthenticationPassword, Value("open sesame")}});
    CFStreamError error;
    ASSERT_TRUE(CFHTTPMessageApplyCredentialDictionary(message, server, credentials, &error));
    EXPECT_FALSE(error);
    EXPECT_EQ(message->copyHeaderFieldValue("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_FALSE(message->copyHeaderFieldValue("Proxy-Authorization"));

    auto proxy = CFHTTPAuthentication::createFromResponse(response(407, {{"Proxy-Authenticate", "Basic realm=\"p\""}}));
    ASSERT_TRUE(proxy);
    EXPECT_TRUE(proxy->isProxyAuthentication());
    ASSERT_TRUE(CFHTTPMessageApplyCredentials(message, proxy, "user", "pass", &error));
    EXPECT_EQ(message->copyHeaderFieldValue("Proxy-Authorization"), "Basic dXNlcjpwYXNz");
    EXPECT_EQ(message->copyHeaderFieldValue("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");

    // UTF-8 user names go out as their bytes; an empty password is allowed.
    ASSERT_TRUE(CFHTTPMessageApplyCredentials(message, server, "t\xC3\xA9st", "", &error));
    EXPECT_EQ(Base64::decode(message->copyHeaderFieldValue("Authorization")->substr(6)), "t\xC3\xA9st:");
}

TEST(AuthenticationApply, RefusalsLeaveTheMessageAlone)
{
    auto basic = CFHTTPAuthentication::createFromResponse(response(401, {{"WWW-Authenticate", "Basic realm=\"r\""}}));
    auto digest = CFHTTPAuthentication::createFromResponse(response(401, {{"WWW-Authenticate", kRFC2617Challenge}}));
    auto unsupported = CFHTTPAuthentication::createFromResponse(response(401, {{"WWW-Authenticate", "Negotiate"}}));
    struct Case {
        const char* what;
        Ref<CFHTTPAuthentication> auth;
        Value credentials;
        SInt32 code;
    };
    auto creds = [](Value user, Value password) {
        Value d = Value::dictionary();
        if (user) {
            d.setObject_forKey(user, kCFHTTPAuthenticationUsername);
        }
        if (password) {
            d.setObject_forKey(password, kCFHTTPAuthenticationPassword);
        }
        return d;
    };
    const Case cases[] = {
        {"a colon in a Basic user name would change who logs in", basic, creds("a:b", "p"),
         kCFStreamErrorHTTPAuthenticationBadUserName},
        {"no user name", basic, creds(Value(), "p"), kCFStreamErrorHTTPAuthenticationBadUserName},
        {"an object that cannot answer", unsupported, creds("u", "p"), kCFStreamErrorHTTPAuthenticationTypeUnsupported},
        {"control characters in a Digest user name", digest, creds("u\r\nX-Evil: 1", "p"),
         kCFStreamErrorHTTPAuthenticationBadUserName},
        {"no object", nullptr, creds("u", "p"), kCFStreamErrorHTTPAuthenticationTypeUnsupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto message = request("http://h/x");
        CFStreamError error;
        EXPECT_FALSE(CFHTTPMessageApplyCredentialDictionary(message, c.auth, c.credentials, &error));
        EXPECT_EQ(error, (CFStreamError{kCFStreamErrorDomainHTTP, c.code}));
        EXPECT_TRUE(message->copyAllHeaderFields().empty());
    }
}

TEST(AuthenticationApply, DigestMatchesKnownValues)
{
    struct Case {
        const char* what;
        std::string challenge;
        std::string url;
        std::string method;
        bool proxy;
        std::string password;
        std::string cnonce;
        std::map<std::string, std::string> expected;  // fields that must be present with these values
        std::vector<std::string> absent;
    };
    const std::string rfc7616 =
        "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=%s, "
        "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"";
    auto with = [&](const char* algorithm) {
        std::string out = rfc7616;
        out.replace(out.find("%s"), 2, algorithm);
        return out;
    };
    const Case cases[] = {
        {"RFC 2617 example", kRFC2617Challenge, "http://www.nowhere.org/dir/index.html", "GET", false, "Circle Of Life",
         "0a4f113b",
         {{"username", "Mufasa"}, {"realm", "testrealm@host.com"}, {"nonce", "dcd98b7102dd2f0e8b11d0f600bfb0c093"},
          {"uri", "/dir/index.html"}, {"qop", "auth"}, {"nc", "00000001"}, {"cnonce", "0a4f113b"},
          {"response", "6629fae49393a05397450978507c4ef1"}, {"opaque", "5ccc069c403ebaf9f0171e9517f40e41"}},
         {"algorithm"}},
        {"RFC 7616 example, MD5", with("MD5"), "http://example.org/dir/index.html", "GET", false, "Circle of Life",
         "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ",
         {{"algorithm", "MD5"}, {"response", "8ca523f5e9506fed4657c9700eebdbec"},
          {"opaque", "FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS"}},
         {}},
        {"RFC 7616 example, SHA-256", with("SHA-256"), "http://example.org/dir/index.html", "GET", false,
         "Circle of Life", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ",
         {{"algorithm", "SHA-256"}, {"response", "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"}},
         {}},
        {"no qop: the old form", "Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"",
         "http://h/dir/index.html", "GET", false, "Circle Of Life", "",
         {{"response", "670fd8c2df070c60b045671b8b24ff02"}}, {"qop", "nc", "cnonce", "opaque"}},
        {"MD5-sess", std::string(kRFC2617Challenge) + ", algorithm=MD5-sess", "http://h/dir/index.html", "GET", false,
         "Circle Of Life", "0a4f113b", {{"algorithm", "MD5-sess"}, {"response", "8e3825c57e897f5a0dec6c2d4e5059d0"}},
         {}},
        {"a proxy sees the CONNECT of an https URL", kRFC2617Challenge, "https://example.org/dir/index.html", "GET",
         true, "Circle Of Life", "0a4f113b",
         {{"uri", "example.org:443"}, {"response", "432ff88f82140ea6337c34f092919d10"}}, {}},
        {"a proxy sees the absolute form of an http URL", kRFC2617Challenge, "http://example.org/dir/index.html",
         "GET", true, "Circle Of Life", "0a4f113b",
         {{"uri", "http://example.org/dir/index.html"}, {"response", "c44214781e192c0dd2db714356aeed5a"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto auth = CFHTTPAuthentication::createFromResponse(
            response(c.proxy ? 407 : 401, {{c.proxy ? "Proxy-Authenticate" : "WWW-Authenticate", c.challenge}}));
        ASSERT_TRUE(auth);
        auth->setClientNonce(c.cnonce);
        auto message = request(c.url, c.method);
        CFStreamError error;
        ASSERT_TRUE(CFHTTPMessageApplyCredentials(message, auth, "Mufasa", c.password, &error));
        auto header = message->copyHeaderFieldValue(c.proxy ? "Proxy-Authorization" : "Authorization");
        ASSERT_TRUE(header);
        auto fields = digestFields(*header);
        for (const auto& [name, value] : c.expected) {
            EXPECT_EQ(fields[name], value) << name;
        }
        for (const auto& name : c.absent) {
            EXPECT_FALSE(fields.count(name)) << name;
        }
    }
}

TEST(AuthenticationApply, DigestCountsUsesOfOneNonceWithFreshClientNonces)
{
    auto auth = CFHTTPAuthentication::createFromResponse(response(401, {{"WWW-Authenticate", kRFC2617Challenge}}));
    std::set<std::string> cnonces;
    for (int i = 1; i <= 3; ++i) {
        auto message = request("http://h/a?b=c");
        ASSERT_TRUE(CFHTTPMessageApplyCredentials(message, auth, "u\"q", "p", nullptr));
        auto fields = digestFields(*message->copyHeaderFieldValue("Authorization"));
        char nc[9];
        std::snprintf(nc, sizeof nc, "%08x", i);
        EXPECT_EQ(fields["nc"], nc);
        EXPECT_EQ(fields["uri"], "/a?b=c");
        EXPECT_EQ(fields["username"], "u\"q");  // quoted and read back
        EXPECT_EQ(fields["cnonce"].size(), 32u);
        cnonces.insert(fields["cnonce"]);
    }
    EXPECT_EQ(cnonces.size(), 3u);
}

TEST(AuthenticationValidity, ARepeatedChallengeRefusesTheCredentials)
{
    struct Case {
        const char* what;
        int code;
        std::string header;
        std::string first;
        std::string again;
        bool validAfter;
    };
    const Case cases[] = {
        {"Basic again", 401, "WWW-Authenticate", "Basic realm=\"r\"", "Basic realm=\"r\"", false},
        {"Digest again with a new nonce", 401, "WWW-Authenticate", kRFC2617Challenge,
         "Digest realm=\"testrealm@host.com\", nonce=\"other\", qop=auth", false},
        {"Digest stale: only the nonce expired", 401, "WWW-Authenticate", kRFC2617Challenge,
         "Digest realm=\"testrealm@host.com\", nonce=\"fresh\", qop=auth, stale=TRUE", true},
        {"Digest stale for another realm", 401, "WWW-Authenticate", kRFC2617Challenge,
         "Digest realm=\"elsewhere\", nonce=\"fresh\", qop=auth, stale=true", false},
        {"proxy Basic again", 407, "Proxy-Authenticate", "Basic realm=\"p\"", "Basic realm=\"p\"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto auth = CFHTTPAuthentication::createFromResponse(response(c.code, {{c.header, c.first}}));
        ASSERT_TRUE(auth && auth->isValid());
        auto message = request("http://h/x");
        ASSERT_TRUE(CFHTTPMessageApplyCredentials(message, auth, "u", "p", nullptr));

        // A success, or a challenge of the other kind, changes nothing.
        CFHTTPAuthentication::noteResponse(message, response(200, {}));
        CFHTTPAuthentication::noteResponse(message, response(c.code == 401 ? 407 : 401,
                                                             {{"WWW-Authenticate", "Basic realm=x"},
                                                              {"Proxy-Authenticate", "Basic realm=x"}}));
        EXPECT_TRUE(auth->isValid());

        CFHTTPAuthentication::noteResponse(message, response(c.code, {{c.header, c.again}}));
        CFStreamError error;
        EXPECT_EQ(auth->isValid(&error), c.validAfter);
        if (c.validAfter) {
            auto retry = request("http://h/x");
            ASSERT_TRUE(CFHTTPMessageApplyCredentials(retry, auth, "u", "p", nullptr));
            auto fields = digestFields(*retry->copyHeaderFieldValue("Authorization"));
            EXPECT_EQ(fields["nonce"], "fresh");
            EXPECT_EQ(fields["nc"], "00000001");
        } else {
            EXPECT_EQ(error, (CFStreamError{kCFStreamErrorDomainHTTP, kCFStreamErrorHTTPAuthenticationBadPassword}));
            auto retry = request("http://h/x");
            EXPECT_FALSE(CFHTTPMessageApplyCredentials(retry, auth, "u", "p", &error));
            EXPECT_EQ(error, (CFStreamError{kCFStreamErrorDomainHTTP, kCFStreamErrorHTTPAuthenticationBadPassword}));
            EXPECT_FALSE(retry->copyHeaderFieldValue("Authorization"));
        }
    }
}

TEST(AuthenticationValidity, AChallengeToAMessageWithoutCredentialsTouchesNoObject)
{
    auto auth = CFHTTPAuthentication::createFromResponse(response(401, {{"WWW-Authenticate", "Basic realm=r"}}));
    auto applied = request("http://h/x");
    ASSERT_TRUE(CFHTTPMessageApplyCredentials(applied, auth, "u", "p", nullptr));
    auto other = request("http://h/x");
    CFHTTPAuthentication::noteResponse(other, response(401, {{"WWW-Authenticate", "Basic realm=r"}}));
    EXPECT_TRUE(auth->isValid());
}

}  // namespace

/*
 * Answers place-search GET requests over TLS by turning each request into a JSON reply on a
 * ScriptedHTTPServer. The constructor installs answer as the server's handler, so requests reach
 * it on the server's connection threads. answer checks the path, the key length and the location.
 * Then, under mutex_, it either reports the status set by setStatus or lists places_ with each
 * offset added to the asked position. setStatus and setPlaces take the same mutex, so a test may
 * change the reply while the server runs.
 */
#include "PlaceSearchServer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace TestServers {

namespace {
namespace PlaceSearchServer_cpp {

// The value of a query parameter of a request target, as sent (no decoding: the values are plain).
std::string queryValue(const std::string& target, const std::string& name)
{
    // Without a '?' there is no query, so every parameter reads as empty.
    const std::size_t query = target.find('?');
    if (query == std::string::npos) {
        return {};
    }
    std::size_t at = query + 1;
    while (at < target.size()) {
        // find returns npos for the last pair, and min clamps it to the size so the pair ends at
        // the target's end and the loop stops. Example: in "/p?a=1&key=xyz" the pair at 3 is "a=1"
        // with end 6, and the next pass reads "key=xyz".
        const std::size_t end = std::min(target.find('&', at), target.size());
        const std::string pair = target.substr(at, end - at);
        // Matching name plus '=' keeps a longer name with the same prefix, such as "keys=..." for
        // "key", from matching; the first matching pair wins.
        if (pair.compare(0, name.size() + 1, name + "=") == 0) {
            return pair.substr(name.size() + 1);
        }
        at = end + 1;
    }
    return {};
}

std::string number(double value)
{
    char text[64];
    // Seven decimals, so 31.2304 + 0.0012 prints as 31.2316000.
    std::snprintf(text, sizeof text, "%.7f", value);
    return text;
}

Reply json(const std::string& body)
{
    Reply reply = Reply::ok(body);
    // Every JSON body goes out as 200 OK with this content type, the denied and invalid ones
    // included.
    reply.headerLines.push_back("Content-Type: application/json; charset=UTF-8");
    return reply;
}

// The certificate lasts at least one day, or the lifetime plus an hour if that is longer: a 30 s
// lifetime gives 86400 s, and a 100000 s lifetime gives 103600 s.
ScriptedHTTPServer::Options options(const TestCertificateAuthority& authority, double lifetime, uint16_t port)
{
    ScriptedHTTPServer::Options options;
    options.tls = true;
    // Valid for as long as the server serves (a long run outlives the default day).
    options.certificate = authority.issue({.commonName = "127.0.0.1",
                                           .ipAddresses = {"127.0.0.1"},
                                           .validForSeconds = std::max(24L * 3600, static_cast<long>(lifetime) + 3600)});
    options.lifetimeSeconds = lifetime;
    options.port = port;
    return options;
}

}  // namespace PlaceSearchServer_cpp
}  // namespace

PlaceSearchServer::PlaceSearchServer(const TestCertificateAuthority& authority, double lifetimeSeconds, uint16_t port)
    : places_(fixturePlaces()), server_(PlaceSearchServer_cpp::options(authority, lifetimeSeconds, port))
{
    // The handler captures this. server_ is declared last, so it is destroyed first and its
    // threads stop before the fields answer reads go away.
    server_.setHandler([this](const RecordedRequest& request) { return answer(request); });
}

std::string PlaceSearchServer::hostPort() const
{
    return "127.0.0.1:" + std::to_string(server_.port());
}

void PlaceSearchServer::setStatus(const std::string& status, const std::string& errorMessage)
{
    std::lock_guard hold(mutex_);
    status_ = status;
    errorMessage_ = errorMessage;
}

void PlaceSearchServer::setPlaces(std::vector<FixturePlace> places)
{
    std::lock_guard hold(mutex_);
    places_ = std::move(places);
}

std::vector<FixturePlace> PlaceSearchServer::fixturePlaces()
{
    return {
        {"人民广场", "黄浦区人民大道120号", 0.0012, -0.0021},
        {"上海博物馆", "黄浦区人民大道201号", -0.0018, 0.0009},
        {"来福士广场", "黄浦区西藏中路268号", 0.0031, 0.0024},
        {"南京东路步行街", "黄浦区南京东路", 0.0045, 0.0052},
        {"大世界", "黄浦区西藏南路1号", -0.0040, 0.0036},
        {"新世界城", "黄浦区南京西路2号", 0.0026, -0.0049},
    };
}

std::vector<FixturePlace> PlaceSearchServer::westLakePlaces()
{
    return {
        {"雷峰塔", "西湖区南山路15号", -0.0270, 0.0110},
        {"中国美术学院", "上城区南山路218号", 0.0050, 0.0210},
        {"柳浪闻莺", "上城区南山路", 0.0030, 0.0260},
        {"西湖天地", "上城区南山路147号", 0.0100, 0.0290},
        {"长桥公园", "上城区南山路", -0.0040, 0.0190},
    };
}

Reply PlaceSearchServer::answer(const RecordedRequest& request)
{
    using namespace PlaceSearchServer_cpp;
    // Without a query, find gives npos and substr keeps the whole target.
    const std::string path = request.target.substr(0, request.target.find('?'));
    if (request.method != "GET" || path != "/maps/api/place/search/json") {
        return Reply::withStatus(404, "Not Found", "not found");
    }
    // Only the length is checked, so any 39 characters pass; a missing key reads as empty and is
    // denied.
    if (queryValue(request.target, "key").size() != 39) {
        return json(R"({"status":"REQUEST_DENIED","error_message":"应用的密钥无效。","results":[]})");
    }
    const std::string location = queryValue(request.target, "location");
    const std::size_t comma = location.find(',');
    char* end = nullptr;
    const double lat = std::strtod(location.c_str(), &end);
    // The latitude counts only when strtod stops exactly at the comma: "31.2,121.4" passes, while
    // "abc,1" (end stays at the start) or "31.2x,121.4" fails. An empty location has no comma and
    // fails too.
    const bool readable = comma != std::string::npos && end == location.c_str() + comma;
    const double lng = readable ? std::strtod(location.c_str() + comma + 1, &end) : 0;
    // After the longitude, end must reach the terminator, so any trailing character makes the
    // request invalid.
    if (!readable || *end != '\0') {
        return json(R"({"status":"INVALID_REQUEST","results":[]})");
    }
    // Held until the reply text is built, so status_, errorMessage_ and places_ are read as one
    // consistent set.
    std::lock_guard hold(mutex_);
    if (status_ != "OK") {
        // The status and message go into the JSON as given, with no escaping.
        const std::string message = errorMessage_.empty() ? "" : R"(,"error_message":")" + errorMessage_ + "\"";
        return json(R"({"status":")" + status_ + "\"" + message + R"(,"results":[]})");
    }
    std::string results;
    // An empty places_ gives status OK with "results":[]; the comma goes before every place but
    // the first.
    for (const FixturePlace& place : places_) {
        results += (results.empty() ? "" : ",") + std::string(R"({"name":")") + place.name + R"(","vicinity":")" +
                   place.vicinity + R"(","geometry":{"location":{"lat":)" + number(lat + place.dLat) +
                   R"(,"lng":)" + number(lng + place.dLng) + R"(}},"types":["establishment"]})";
    }
    return json(R"({"status":"OK","results":[)" + results + "]}");
}

}  // namespace TestServers

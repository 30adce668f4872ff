// Service calls of the upload engine (the token request, commit URLs), each on a detached thread of
// its own so that the manager never waits on the network: it looks at the job's state between passes
// and is woken when the call is done. Each call
// is bounded (a whole-exchange deadline, a cap on the reply), so a server that answers too slowly or
// too much costs a failed transfer and the owner's usual back-off, never an upload stuck for hours.
#include "engine/cjsonhelper.h"
#include "engine/crtfun.h"
#include "engine/crthttp.h"
#include "engine/printlog.h"
#include "engine/upload_internal.h"

#include <cjson/cJSON.h>

#include <ctime>
#include <new>

namespace {

void* _upload_asyn_http_thread(void* arg)
{
    auto* holder = static_cast<_HttpJobRef*>(arg);
    const _HttpJobRef job = std::move(*holder);
    delete holder;

    int expected = kHttpJobCreated;
    job->state.compare_exchange_strong(expected, kHttpJobRunning);

    int ret = 0;
    int error = 0;
    std::string result;
    if (job->url.rfind("action://", 0) != 0) {
        printlog("asyn http download:%d,%d,%s,%s", job->kind, job->post.empty() ? 0 : 1,
                 crtfun::saveprinturl(job->url).c_str(), crtfun::saveprinturl(job->post).c_str());
        std::string header;
        result = crtfun::http_download_to_str(job->url.c_str(), job->post.empty() ? nullptr : &job->post, &ret,
                                              crtfun::kServiceCallBounds, &header);
        error = ret >= 200 && ret <= 299 ? 0 : crtfun::gethttperror();
        std::string retryafter;
        if (crtfun::http_headervalue(header, "Retry-After", retryafter)) {
            job->retryafter = _upload_retryafter(retryafter);
        }
        printlog("asyn http download ret:%d,%s", ret, crtfun::saveprinturl(result).c_str());
    } else {
        // Done inside the engine; it never fails.
        _upload_runaction(job->url, job->post);
        result = "{\"status\":200}";
        ret = 200;
    }
    job->ret = ret;
    job->error = error;
    job->result = std::move(result);
    // An abandoned job keeps its state and goes with this thread's reference.
    expected = kHttpJobRunning;
    if (job->state.compare_exchange_strong(expected, kHttpJobDone)) {
        // The manager looks at its calls between passes: the answer ends its sleep.
        _upload_wakeup();
    }
    return nullptr;
}

}  // namespace

_upload_verdict _upload_statusverdict(int status)
{
    if (status >= 200 && status <= 299) {
        return kAnswerDone;
    }
    if (status >= 300 && status <= 499 && status != 408 && status != 429) {
        return kAnswerRefused;
    }
    // 408, 429 and 5xx ask for the call later; a status no answer should carry (none, 1xx, 6xx and
    // above) is read as no answer at all.
    return kAnswerLater;
}

bool _upload_unreached(int ret, int error)
{
    // No whole answer came. One that came but could not be read (an endless head, no status line,
    // redirects without end, a body past its cap) is something answering, not a silent server.
    return ret < 100 && error != crtfun::kHttpErrorHeaderTooLong && error != crtfun::kHttpErrorNoStatus &&
           error != crtfun::kHttpErrorRedirects && error != crtfun::kHttpErrorBodyTooLong;
}

_upload_reading _upload_readanswer(int ret, int error, const std::string& body)
{
    _upload_reading reading;
    reading.status = ret;
    int jsonstatus = 0;
    if (!body.empty()) {
        cJSON* json = cJSON_Parse(body.c_str());
        if (json != nullptr && cJSON_IsObject(json)) {
            reading.json = true;
            // A status that is missing, or is not a number ("200" written as text), reads as 0.
            jsonstatus = cJSON_GetObjectItemInt(json, "status");
            reading.msg = cJSON_GetObjectItemString(json, "msg");
        }
        cJSON_Delete(json);
    }
    if (ret < 100) {
        // No answer came whole: the client's result code.
        reading.verdict = kAnswerLater;
        reading.unreadable = error == crtfun::kHttpErrorHeaderTooLong || error == crtfun::kHttpErrorNoStatus ||
                             error == crtfun::kHttpErrorRedirects || error == crtfun::kHttpErrorBodyTooLong;
        return reading;
    }
    const _upload_verdict byhttp = _upload_statusverdict(ret);
    if (!reading.json) {
        // Only the service's own answer takes or refuses a call. A body that is not its JSON comes from
        // something on the way (a sign-in portal, a proxy's error page, a redirect without a target) or
        // from a service that did not answer at all: whatever its status, the call is asked again.
        reading.verdict = kAnswerLater;
        // 408, 429 and 5xx say "later" themselves, and a status no answer carries is no answer; any other
        // is a reply that cannot be read.
        reading.unreadable = byhttp != kAnswerLater;
        return reading;
    }
    reading.verdict = byhttp;
    if (byhttp != kAnswerDone) {
        return reading;
    }
    // A 2xx with the service's JSON is taken, unless its "status" is a number that says otherwise: 408,
    // 429 or 5xx ask for it later; 300 to 499 refuse it for good (a refusal read as taken would tell
    // the person of a success that is none). Any other status (none, one that is not a number, a 2xx,
    // one no answer carries) leaves the answer taken.
    reading.status = jsonstatus;
    if (jsonstatus == 408 || jsonstatus == 429 || (jsonstatus >= 500 && jsonstatus <= 599)) {
        reading.verdict = kAnswerLater;
    } else if (_upload_statusverdict(jsonstatus) == kAnswerRefused) {
        reading.verdict = kAnswerRefused;
    }
    return reading;
}

unsigned int _upload_retryafter(const std::string& value)
{
    long long seconds = -1;
    if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos) {
        seconds = value.size() > 9 ? kUploadRetryAfterMostMs / 1000 : std::stoll(value);
    } else {
        // An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), read on the wall clock.
        std::tm date{};
        const char* end = ::strptime(value.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &date);
        if (end != nullptr && *end == '\0') {
            seconds = static_cast<long long>(::timegm(&date)) - static_cast<long long>(crtfun::unix_time());
        }
    }
    if (seconds <= 0) {
        return 0;
    }
    const unsigned long long ms = static_cast<unsigned long long>(seconds) * 1000u;
    return ms < kUploadRetryAfterMostMs ? static_cast<unsigned int>(ms) : kUploadRetryAfterMostMs;
}

void _upload_abandon_httpjob(_HttpJobRef& owner)
{
    if (!owner) {
        return;
    }
    int state = owner->state.load();
    while (state != kHttpJobDone && state != kHttpJobAbandoned &&
           !owner->state.compare_exchange_weak(state, kHttpJobAbandoned)) {
    }
    owner.reset();
}

_HttpJobRef _upload_asyn_http(_HttpJobRef* owner, const std::string& url, const std::string& post, int kind)
{
    auto job = std::make_shared<_HttpJob>();
    job->kind = kind;
    job->url = url;
    job->post = post;
    if (owner == nullptr) {
        job->state.store(kHttpJobAbandoned);
    } else {
        _upload_abandon_httpjob(*owner);
        *owner = job;
    }
    auto* holder = new (std::nothrow) _HttpJobRef(job);
    if (holder == nullptr || !crtfun::startdetachedthread(_upload_asyn_http_thread, holder)) {
        delete holder;
        printlog("start asyn http thread failed");
        // Evaluated like a failed transfer, so the owner backs off and tries again.
        int expected = kHttpJobCreated;
        job->state.compare_exchange_strong(expected, kHttpJobDone);
    }
    return job;
}

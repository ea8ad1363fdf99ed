// A receiver of the mail library's callbacks for tests: answers the login, records the log and
// the progress, and asks a function whether to abort.
#pragma once

#include "cclient-ext/CClientCallbacks.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class TestCallbacks : public tbv::CClientCallbacks {
public:
    TestCallbacks() { tbv::cclient_callback_set_session(this); }
    ~TestCallbacks() override { tbv::cclient_callback_set_session(nullptr); }

    void ccLogin(const tbv::LoginRequest &request, std::string &user, std::string &pass) override
    {
        logins.push_back(request);
        if (!this->user.empty())
            user = this->user;
        if (request.attempt == 0 || !declineRetries)
            pass = request.attempt > 0 && !retryPassword.empty() ? retryPassword : password;
    }
    void ccLog(const char *text, long errorFlag) override
    {
        std::lock_guard lock(mutex);
        log.push_back(std::to_string(errorFlag) + " " + text);
    }
    void ccWriteProgress(unsigned long bytes) override { written += bytes; ++progressCalls; }
    bool ccAbort() override
    {
        ++abortPolls;
        return abortWhen && abortWhen();
    }
    void ccExists(struct mail_stream *, unsigned long count) override { exists = count; }
    void ccNotify(struct mail_stream *, const char *text, long errorFlag) override { ccLog(text, errorFlag); }
    void ccList(struct mail_stream *, int, const char *name, long) override { listed.push_back(name); }
    void ccAppendUid(const char *, unsigned long validity, unsigned long uid) override
    {
        appendValidity = validity;
        appendUid = uid;
    }

    // The text of the last error logged, or empty.
    std::string lastError()
    {
        std::lock_guard lock(mutex);
        const std::string prefix = std::to_string(2) + " "; // the library's ERROR
        for (auto it = log.rbegin(); it != log.rend(); ++it)
            if (it->compare(0, prefix.size(), prefix) == 0)
                return it->substr(prefix.size());
        return {};
    }

    bool logged(const std::string &part)
    {
        std::lock_guard lock(mutex);
        for (const auto &line : log)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }

    std::string user;
    std::string password;
    bool declineRetries = false; // no password once the server refused one on the connection
    std::string retryPassword;   // else given after a refusal, when set
    std::vector<tbv::LoginRequest> logins;
    std::vector<std::string> log;
    std::vector<std::string> listed;
    std::mutex mutex;
    std::function<bool()> abortWhen;
    std::atomic<unsigned long> written{0};
    std::atomic<unsigned long> progressCalls{0};
    std::atomic<unsigned long> abortPolls{0};
    unsigned long exists = 0;
    unsigned long appendValidity = 0;
    unsigned long appendUid = 0;
};

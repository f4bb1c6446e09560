#pragma once

// Owners of the libcurl handles used by the HTTP client. Internal to platform/http: nothing
// outside this folder sees a libcurl type.

#include <curl/curl.h>

#include <array>
#include <mutex>
#include <string>
#include <utility>

namespace orv::platform::curl {

// One easy handle (one transfer). Construction can fail (out of memory); check valid().
class Easy {
public:
    Easy() : m_handle(curl_easy_init()) {}
    ~Easy()
    {
        if (m_handle)
            curl_easy_cleanup(m_handle);
    }
    Easy(const Easy&) = delete;
    Easy& operator=(const Easy&) = delete;

    bool valid() const { return m_handle != nullptr; }
    CURL* get() const { return m_handle; }

private:
    CURL* m_handle;
};

// A multi handle drives one transfer on a worker so that the worker can wait on the sockets and
// still be woken at once (curl_multi_wakeup) when the client shuts down.
class Multi {
public:
    Multi() : m_handle(curl_multi_init()) {}
    ~Multi()
    {
        if (m_handle)
            curl_multi_cleanup(m_handle);
    }
    Multi(const Multi&) = delete;
    Multi& operator=(const Multi&) = delete;

    bool valid() const { return m_handle != nullptr; }
    CURLM* get() const { return m_handle; }

private:
    CURLM* m_handle;
};

// Keeps an easy handle attached to a multi handle for one scope; the handle is detached before
// either owner goes away.
class Attachment {
public:
    Attachment(const Multi& multi, const Easy& easy)
        : m_multi(multi.get()), m_easy(easy.get()),
          m_attached(curl_multi_add_handle(m_multi, m_easy) == CURLM_OK)
    {
    }
    ~Attachment()
    {
        if (m_attached)
            curl_multi_remove_handle(m_multi, m_easy);
    }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

    bool attached() const { return m_attached; }

private:
    CURLM* m_multi;
    CURL* m_easy;
    bool m_attached;
};

// The name and TLS session caches one client's transfers share across the worker threads, so that
// a request after the first skips the name lookup and resumes the TLS session whichever worker
// runs it. Connections are not shared: libcurl does not support a connection cache used by
// concurrent threads. Every easy handle using the share must be gone before it is destroyed.
// Construction can fail (out of memory); check valid().
class Share {
public:
    Share() : m_handle(curl_share_init())
    {
        if (!m_handle)
            return;
        curl_share_setopt(m_handle, CURLSHOPT_LOCKFUNC, &Share::lock);
        curl_share_setopt(m_handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
        curl_share_setopt(m_handle, CURLSHOPT_USERDATA, static_cast<void*>(this));
        curl_share_setopt(m_handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(m_handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Share()
    {
        if (m_handle)
            curl_share_cleanup(m_handle);
    }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

    bool valid() const { return m_handle != nullptr; }
    CURLSH* get() const { return m_handle; }

private:
    static std::mutex& mutex_of(void* user, curl_lock_data data)
    {
        auto& locks = static_cast<Share*>(user)->m_locks;
        return locks[static_cast<std::size_t>(data) % locks.size()];
    }
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) { mutex_of(user, data).lock(); }
    static void unlock(CURL*, curl_lock_data data, void* user) { mutex_of(user, data).unlock(); }

    CURLSH* m_handle;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> m_locks;
};

// A list of request header lines. append() returns false when libcurl runs out of memory.
class HeaderList {
public:
    HeaderList() = default;
    ~HeaderList()
    {
        if (m_list)
            curl_slist_free_all(m_list);
    }
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;

    bool append(const std::string& line)
    {
        curl_slist* grown = curl_slist_append(m_list, line.c_str());
        if (!grown)
            return false;
        m_list = grown;
        return true;
    }
    curl_slist* get() const { return m_list; }

private:
    curl_slist* m_list = nullptr;
};

// A parsed URL, used to read its scheme before any transfer starts.
class Url {
public:
    Url() : m_handle(curl_url()) {}
    ~Url()
    {
        if (m_handle)
            curl_url_cleanup(m_handle);
    }
    Url(const Url&) = delete;
    Url& operator=(const Url&) = delete;

    bool valid() const { return m_handle != nullptr; }
    CURLU* get() const { return m_handle; }

private:
    CURLU* m_handle;
};

// A string allocated by libcurl, released with curl_free.
class String {
public:
    String() = default;
    ~String()
    {
        if (m_text)
            curl_free(m_text);
    }
    String(const String&) = delete;
    String& operator=(const String&) = delete;

    char** out() { return &m_text; }
    std::string str() const { return m_text ? std::string(m_text) : std::string(); }

private:
    char* m_text = nullptr;
};

} // namespace orv::platform::curl

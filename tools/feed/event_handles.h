#pragma once

// Owners of the libevent handles of the change feed. Nothing outside tools/feed sees a libevent
// type.

#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>

#include <memory>

namespace orv::tools::feed {

struct EventBaseFree {
    void operator()(event_base* base) const { event_base_free(base); }
};
struct HttpFree {
    void operator()(evhttp* http) const { evhttp_free(http); }
};
struct EventFree {
    void operator()(event* ev) const { event_free(ev); }
};
struct BufferFree {
    void operator()(evbuffer* buffer) const { evbuffer_free(buffer); }
};
struct UriFree {
    void operator()(evhttp_uri* uri) const { evhttp_uri_free(uri); }
};

using EventBase = std::unique_ptr<event_base, EventBaseFree>;
using Http = std::unique_ptr<evhttp, HttpFree>;
using Event = std::unique_ptr<event, EventFree>;
using Buffer = std::unique_ptr<evbuffer, BufferFree>;
using Uri = std::unique_ptr<evhttp_uri, UriFree>;

} // namespace orv::tools::feed

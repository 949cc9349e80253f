#pragma once

#include <functional>
#include <vector>

#include <kmr/KMsg.h>

/// A handler class says which of its members takes which message in two steps:
///
///     class Clock : public kmr::KMsgHandler {
///         KMR_DECLARE_HANDLER(Clock);
///         void OnGetTime(kmr::KMsg* msg);
///         void OnZone(kmr::KMsg* msg);
///     };
///
///     KMR_DEFINE_HANDLER(Clock) {
///         map.Request("GetTime", &Clock::OnGetTime);
///         map.Response("GetZone", &Clock::OnZone);
///     }
///
/// The first gives the class its name, its type and the operations that route messages; what
/// follows it is private. The second stands in one source file and fills `map`, a kmr::KFuncMap.
/// A class that derives from another with a map lists all of its messages, inherited ones too.
#define KMR_DECLARE_HANDLER(Class)                  \
public:                                             \
    const char* GetClassNameA() override {          \
        return GetClassNameST();                    \
    }                                               \
    void* GetClassType() override {                 \
        return GetClassTypeST();                    \
    }                                               \
    static const char* GetClassNameST() {           \
        return #Class;                              \
    }                                               \
    static void* GetClassTypeST();                  \
                                                    \
protected:                                          \
    int InitHandler() override;                     \
    int Invoke(::kmr::KMsg* msg) override {         \
        return InvokeByFuncMap(msg);                \
    }                                               \
    int Invoke4Timeout(::kmr::KMsg* msg) override { \
        return Invoke4TimeoutByFuncMap(msg);        \
    }                                               \
                                                    \
private:                                            \
    void FillFuncMap(::kmr::KFuncMap<Class>& map)

// The type is not inline, because each DLL would then have its own.
#define KMR_DEFINE_HANDLER(Class)                             \
    void* Class::GetClassTypeST() {                           \
        static char g_ThisClassType;                          \
        return &g_ThisClassType;                              \
    }                                                         \
    int Class::InitHandler() {                                \
        ::kmr::KFuncMap<Class> map(this, __FILE__, __LINE__); \
        FillFuncMap(map);                                     \
        return InitByFuncMap(map);                            \
    }                                                         \
    void Class::FillFuncMap([[maybe_unused]] ::kmr::KFuncMap<Class>& map)

namespace kmr {

/// The members of one handler that take the messages of one name. Each may be empty.
struct HandlerFuncs {
    using Func = std::function<void(KMsg*)>;

    KStr name;
    Func onMsg;
    Func onAck;
    Func onTimeout;
};

/// The part of KFuncMap that does not depend on the class.
struct KFuncMapBase {
    /// Where the log says that a failed registration comes from: at first, where the map stands.
    const char* source;
    int line;

    std::vector<HandlerFuncs> requests;
    std::vector<HandlerFuncs> responses;
};

/// What KMR_DEFINE_HANDLER fills. A name may be listed once for requests and once for responses.
/// A message for which no member is listed goes to KMsgHandler::OnMsg().
template <class Handler>
class KFuncMap : public KFuncMapBase {
public:
    /// `msg` is valid during the call; a KRef keeps it longer.
    using Member = void (Handler::*)(KMsg* msg);

    KFuncMap(Handler* handler, const char* file, int fileLine)
        : KFuncMapBase{file, fileLine, {}, {}}, m_pHandler(handler) {}

    /// Takes the requests and acknowledgements called `name`. `onTimeout` gets those that the
    /// handler has parked with AddDelayProcessMsg() and whose time has run out.
    void Request(const char* name, Member onRequest, Member onAck = nullptr,
                 Member onTimeout = nullptr) {
        requests.push_back({name, Bind(onRequest), Bind(onAck), Bind(onTimeout)});
    }

    /// Takes the responses called `name`. The reply of a remote peer arrives as a request.
    void Response(const char* name, Member onResponse, Member onTimeout = nullptr) {
        responses.push_back({name, Bind(onResponse), nullptr, Bind(onTimeout)});
    }

private:
    HandlerFuncs::Func Bind(Member member) const {
        if (!member) return nullptr;
        return [handler = m_pHandler, member](KMsg* msg) { (handler->*member)(msg); };
    }

    Handler* m_pHandler;
};

}  // namespace kmr

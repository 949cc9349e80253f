#pragma once

#include <atomic>

#include <kmr/KAtomic.h>
#include <kmr/KHttp.h>
#include <kmr/KJson.h>
#include <kmr/KRefObj.h>
#include <kmr/KStr.h>

namespace kmr {

class KMsgBus;

enum KMSG_ACTION : int {
    KMSG_ACTION_REQUEST = 0,
    KMSG_ACTION_RESPONSE = 1,   ///< routed to those who take responses of its name
    KMSG_ACTION_ACK = 2,        ///< routed like a request
    KMSG_ACTION_NONE = 500800,  ///< not pushed yet
};

enum KMSG_RESULT : int {
    KMSG_RESULT_NONE = 0,
    KMSG_RESULT_OK = 1,          ///< the ESBParser has accepted the message
    KMSG_RESULT_BAD_FORMAT = 3,  ///< the ESBParser has refused it
};

/// The unit of work of the message bus. It goes to the handler whose id is its destination or,
/// without one, to every handler that takes its name.
///
/// A message has no lock: one thread works on it at a time, and a sender leaves it alone after
/// pushing it asynchronously.
///
/// A handler may do with the message that reaches it whatever this interface allows: keep it, move,
/// clear or replace its members, push it on, or answer its peer more than once and from any thread.
/// What a KRef holds, the message or one of its HTTP messages, stays as it is for as long as the
/// KRef does: the library empties and reuses a message, or the storage of a peer's message, only
/// once nothing else holds it. A pointer or reference into a message (the KMsg* of a callback,
/// m_reqHttp.get(), GetBody() of a member, GetMsgName(), Trace()) stays valid only while a KRef
/// holds what it points into: after the callback, the message that nothing holds carries the next
/// one, of another peer or of the same connection.
///
/// A copy of a message, or a message assigned from another, is its creator's own: it is deleted at
/// its last release, even when the other came from the library's pool.
class KMR_API KMsg : public virtual KRefObj {
public:
    explicit KMsg(int type = 0, unsigned src = 0, unsigned dst = 0);
    KMsg(const KMsg&) = default;
    KMsg& operator=(const KMsg&) = default;
    ~KMsg() override;

    /// A derived class overrides these two. The type is one distinct value for each class.
    virtual const char* GetClassNameA() { return GetClassNameST(); }
    virtual void* GetClassType() { return GetClassTypeST(); }
    static const char* GetClassNameST() { return "KMsg"; }
    static void* GetClassTypeST();

    /// Starts a new use: the next sequence number and 20 seconds from now, with no name, action,
    /// result, flag, ids or HTTP messages. The other fields keep their values.
    void Reset() override;

    /// Names the bus that all messages go to, or none. Call it before the first push; a bus unbinds
    /// itself when it is destroyed.
    static void BindKernel(KMsgBus* bus);

    /// Set the action and push the message, which a KRef must hold; a response without a
    /// destination goes to its source. Any thread may call them.
    /// Return what KMsgBus::PushMsg() does, or -1 when no bus is bound.
    int Request(bool sync);
    int Response(bool sync);
    int Ack(bool sync);

    /// Push a request that carries `req` in m_reqJson, or six words in m_pParam, and return what
    /// Request() does. The last two are synchronous; `rsp` gets the m_rspJson of the handlers.
    static int SimpleCall(bool sync, const char* name, const Json::Value& req, unsigned src = 0,
                          unsigned dst = 0);
    static int SimpleCall(const char* name, const Json::Value& req, Json::Value& rsp,
                          unsigned src = 0, unsigned dst = 0);
    static int SimpleCall(const char* name, void* p1, void* p2, void* p3, void* p4, void* p5,
                          void* p6, unsigned src = 0, unsigned dst = 0);

    /// KMsgBus::Send() of the bound bus; -1 when there is none.
    static int Send(const char* traderId, KHttp* msg);
    static int Send(const char* traderId, const char* data, int len);

    /// A null `name` is empty, and a message with an empty name goes by its class name.
    void SetMsgName(const char* name);
    const char* GetMsgName();

    void SetType(int type) { m_nType = type; }
    int GetType() const { return m_nType; }
    void SetID(unsigned src, unsigned dst);
    void SetSrcID(unsigned id) { m_nSrcID = id; }
    void SetDstID(unsigned id) { m_nDstID = id; }
    unsigned GetSrcID() const { return m_nSrcID; }
    unsigned GetDstID() const { return m_nDstID; }
    void SetFlag(int flag) { m_nFlag = flag; }
    void SetResult(KMSG_RESULT result) { m_nResult = result; }
    KMSG_RESULT GetResult() const { return m_nResult; }
    KMSG_ACTION GetAction() const { return m_actType; }
    unsigned MsgSeq() const { return m_nMsgSeq; }

    /// The time-out runs from `tick`, a value of KTime::GetTick(), or from now when that is 0.
    /// It matters only while a handler has parked the message.
    void SetStartupTime(unsigned tick);
    void SetTimeout(unsigned ms) { m_nTimeout = ms; }
    /// The tick of the deadline, which wraps like every tick.
    long long GetTimeout() const { return m_nStartTime + m_nTimeout; }
    /// The milliseconds left, 0 from the deadline on.
    unsigned CheckTimeout() const;

    /// Describes the message in at most 8191 characters, which stay valid until the next call.
    const char* Trace();

    KRef<KHttp> m_reqHttp;  ///< the request that a remote peer has sent, or null
    KRef<KHttp> m_rspHttp;  ///< the response that a remote peer has sent, or null
    KStr m_strTraderId;     ///< that peer; Send() answers it
    Json::Value m_reqJson;
    Json::Value m_rspJson;
    void* m_pParam[6] = {};  ///< for the sender and the handlers; the library never looks at them
    KStr m_strExtra;         ///< likewise
    KStr m_strTrace;         ///< the text of the last Trace()
    KMSG_ACTION m_actType = KMSG_ACTION_NONE;
    unsigned m_nStartTime = 0;
    unsigned m_nTimeout = 0;
    unsigned m_nMsgSeq = 0;
    int m_nFlag = 0;  ///< not 0: an asynchronous push puts the message at the front of the queue
    KMSG_RESULT m_nResult = KMSG_RESULT_NONE;
    KStr m_strMsgName;
    int m_nType = 0;        ///< the creator's own number; only Trace() shows it
    unsigned m_nSrcID = 0;  ///< the id of the handler that sent it, or 0
    unsigned m_nDstID = 0;  ///< the id of the handler that it is for, or 0 to route by name

protected:
    /// What a derived class adds to Trace().
    virtual const char* CustomizedTrace() { return ""; }
    /// Pushes the message with the action that it has.
    int PushMsg(bool sync);

private:
    friend class KMsgBus;

    static std::atomic<KMsgBus*> g_pBindMsgBus;
    static KAtomic g_nMsgSeq;
};

/// A message that carries another, and keeps it through Reset().
class KMR_API KMsgWrap : public KMsg {
public:
    explicit KMsgWrap(const KRef<KMsg>& msg, int type = 0, unsigned src = 0, unsigned dst = 0)
        : KMsg(type, src, dst), m_msg(msg) {}
    KMsgWrap(const KMsgWrap&) = default;
    KMsgWrap& operator=(const KMsgWrap&) = default;
    ~KMsgWrap() override;

    const KRef<KMsg>& GetMsg() const { return m_msg; }
    void SetMsg(const KRef<KMsg>& msg) { m_msg = msg; }

    KRef<KMsg> m_msg;
};

}  // namespace kmr

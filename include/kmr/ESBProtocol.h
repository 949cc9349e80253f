#pragma once

#include <kmr/KAtomic.h>
#include <kmr/KHttp.h>
#include <kmr/KMsgHandler.h>

namespace kmr {

/// Builds the messages of the ESB protocol, without a body. Any thread may call it.
///
/// Each builder replaces `out` by a new message and returns 0. A null text counts as empty, and a
/// CR or LF in a text becomes a blank. `request` must not be null. The messages come from a pool
/// of the library, to which each returns, emptied, when its last KRef goes.
class KMR_API ESBProtoHelper {
public:
    ESBProtoHelper() = delete;

    /// "POST cmd" with the headers To, Cmd, Dispatch, Action and the next CSeq. Add From for a peer
    /// that runs an ESBParser.
    static int CreateRequestHttp(KRef<KHttp>& out, const char* cmd, const char* to,
                                 const char* dispatch);
    /// "200 OK" with ErrNo, ErrMsg and the From, To, Cmd, Dispatch, Action and CSeq of `request`.
    static int CreateResponseHttp(KRef<KHttp>& out, KHttp* request, int errNo, const char* errMsg);
    /// "ACK cmd" with the same six headers of `request`.
    static int CreateAckHttp(KRef<KHttp>& out, KHttp* request);

    /// The CSeq of the last request.
    static KAtomic m_atmSeq;
};

/// The handler that turns what remote peers send into commands. Nothing answers a peer, or matches
/// a reply to its request, unless a handler of the command does.
class KMR_API ESBParser : public KMsgHandler {
    KMR_DECLARE_HANDLER(ESBParser);

public:
    /// Takes "EsbParser". When its m_rspHttp, or else its m_reqHttp, has the headers Cmd, CSeq,
    /// Action, From and Dispatch, the result becomes KMSG_RESULT_OK and the message is pushed on,
    /// synchronously, as a request named by Cmd. Otherwise, and when Cmd is "EsbParser" again, the
    /// result becomes KMSG_RESULT_BAD_FORMAT.
    void OnRequestParser(KMsg* msg);
};

}  // namespace kmr

/*
 * Reads server answers line by line under byte budgets, putting header lines into a TNetMessage
 * and passing body lines to it through a message source; it also writes messages out and reads
 * stored ones. ReadAnswerLine is the single reader: it charges each line to a budget and sets
 * FLineFailed when the connection itself failed. RecoverAfterFailure uses that flag to choose
 * between dropping the connection and draining the rest of the answer. ReceiveHeader may leave the
 * body's first line in FBodyFirstLine, so for the same answer ReceiveBody must come next.
 * ReadMessageFromStream swaps in TNetIOHandlerStreamMsg for the time of the read, so the same
 * readers work on a stream.
 */
#include "NetMessageClient.h"

#include <algorithm>

#include "NetMailExceptions.h"
#include "NetTCPConnection.h"

// ---------------------------------------------------------------------------
// Stored messages through an IO handler

TNetIOHandlerStreamMsg::TNetIOHandlerStreamMsg(TNetInitializerComponent *owner, TStream *receiveStream,
                                               TStream *sendStream)
    : TNetIOHandlerStream(owner, receiveStream, sendStream) {}

// Once the terminator has been added this reports false, even while the stream is still set.
bool TNetIOHandlerStreamMsg::Connected() { return FReceiveStream != nullptr && !FTerminatorAdded; }

void TNetIOHandlerStreamMsg::CheckForDisconnect(bool raiseExceptionIfDisconnected, bool ignoreBuffer) {
    // Until the terminator is out, the stream's end is no disconnection.
    if (!FTerminatorAdded && FReceiveStream) {
        // Keeps the base check from treating the stream's end as a close while the terminator is
        // still to come.
        FClosedGracefully = false;
        return;
    }
    // After the terminator, the base check raises only once the buffer is empty, so the buffered
    // terminator lines can still be read.
    TNetIOHandlerStream::CheckForDisconnect(raiseExceptionIfDisconnected && InputBufferIsEmpty(), ignoreBuffer);
}

// A base read that returns no bytes is taken as the stream's end, and the terminator is appended
// exactly once. It is chosen from the last byte read: "abc\r\n" gets ".\r\n", a trailing "\r" gets
// "\n.\r\n", and an empty stream or one without a line end gets "\r\n.\r\n".
int TNetIOHandlerStreamMsg::ReadFromSource(bool raiseExceptionIfDisconnected, int timeout,
                                           bool raiseExceptionOnTimeout) {
    // Requires Open to have set up the input buffer.
    if (!FInputBuffer) ENetException::Toss("Not Connected");
    int before = FInputBuffer->Size();
    int got = FTerminatorAdded ? 0
                               : TNetIOHandlerStream::ReadFromSource(raiseExceptionIfDisconnected, timeout,
                                                                      raiseExceptionOnTimeout);
    if (got > 0) {
        // The last byte of this read sits at offset before + got - 1, since the new bytes were
        // appended at the end.
        FLastByte = FInputBuffer->PeekByte(before + got - 1);
        FAnyByte = true;
        return got;
    }
    // After the terminator every call returns 0.
    if (FTerminatorAdded || !FReceiveStream) return 0;
    FTerminatorAdded = true;
    const char *term = !FAnyByte ? "\r\n.\r\n" : FLastByte == '\n' ? ".\r\n" : FLastByte == '\r' ? "\n.\r\n"
                                                                                                   : "\r\n.\r\n";
    FInputBuffer->WriteString(term);
    // Returns the terminator's length (for example 3 for ".\r\n"), so the caller sees progress.
    return FInputBuffer->Size() - before;
}

// ---------------------------------------------------------------------------

int64_t TNetTCPStream::Read(void *buffer, int64_t count) {
    // A non-positive count returns 0 without checking the connection.
    if (count <= 0) return 0;
    FConnection.CheckConnected();
    TNetBytes bytes;
    FConnection.IOHandler()->ReadBytes(bytes, int(count), false);
    std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t *>(buffer));
    return int64_t(bytes.size());
}

// Reports the whole count as written once the handler's Write returns.
int64_t TNetTCPStream::Write(const void *buffer, int64_t count) {
    if (count <= 0) return 0;
    FConnection.CheckConnected();
    const uint8_t *p = static_cast<const uint8_t *>(buffer);
    FConnection.IOHandler()->Write(TNetBytes(p, p + count));
    return count;
}

// ---------------------------------------------------------------------------
// The lines of one answer as a message source.

class TNetMessageClientSource : public TNetMessageSource {
public:
    // The base flag is true only for the "." delimiter. The source's own size limit is set to 0
    // and the byte check is left to ReadAnswerLine, which charges FBudget (starting at the
    // client's MaxMessageSize).
    TNetMessageClientSource(TNetMessageClient &client, const std::string &delimiter)
        : TNetMessageSource(delimiter == "."), FClient(client), FDelimiter(delimiter),
          FBudget(client.MaxMessageSize) {
        // The client counts the bytes itself, pieces of long lines included.
        MaxMessageSize = 0;
    }

protected:
    bool RawLine(std::string &line) override {
        line = FClient.ReadAnswerLine(FBudget, "Message", FClient.MaxMessageSize);
        // With "." every line is handed on and the base source finds the end; with any other
        // delimiter, false is returned at the line equal to it.
        return FDelimiter == "." || line != FDelimiter;
    }

private:
    TNetMessageClient &FClient;
    std::string FDelimiter;
    int64_t FBudget;
};

namespace {
// Pairs BeginWork with EndWork across a scope. Errors from EndWork are swallowed, because the
// destructor may run while an exception is already unwinding.
struct WorkBracket {
    TNetComponent &C;
    TWorkMode Mode;
    WorkBracket(TNetComponent &c, TWorkMode mode) : C(c), Mode(mode) { C.BeginWork(mode); }
    ~WorkBracket() {
        try {
            C.EndWork(Mode);
        } catch (...) {
        }
    }
};

// The text names the cap, not what was left of the budget, e.g. "Message larger than 1048576
// bytes.".
[[noreturn]] void RaiseTooLarge(const char *what, int64_t cap) {
    throw ENetMessageTooLarge(Format("%s larger than %lld bytes.", what, (long long)cap));
}
}  // namespace

void TNetMessageClient::InitComponent() {
    TNetExplicitTLSClient::InitComponent();
    LineLength = 79;
    LineFold.assign(1, '\t');
}

// An over-long line arrives in pieces of at most `piece` bytes and is joined here. The budget is
// reduced only on success, and only a failure other than "too large" sets FLineFailed, timeouts
// included.
std::string TNetMessageClient::ReadAnswerLine(int64_t &budget, const char *what, int64_t cap) {
    TNetIOHandler *h = FIOHandler;
    if (!h) ENetNotConnected::Toss("Not connected.");
    // Without a line limit of its own the handler would gather a line of
    // any length: pieces are always taken.
    const int piece = h->MaxLineLength > 0 ? h->MaxLineLength : 16384;
    try {
        bool split = false;
        std::string line = h->ReadLnSplit(split, "\n", -1, piece);
        // ReadLnSplit reports a timeout through ReadLnTimedOut rather than raising, so it is
        // turned into an exception here.
        if (h->ReadLnTimedOut()) ENetReadTimeout::Toss("Read Timeout");
        // A line costs at least NetMinLineCharge: a budget counted in bytes
        // alone would let a flood of empty lines take many times as much memory.
        int64_t used = std::max<int64_t>(int64_t(line.size()) + 2, NetMinLineCharge);
        while (split) {
            // Checked before each further piece, so reading stops as soon as the budget is passed,
            // not only after the whole line arrives.
            if (used > budget) RaiseTooLarge(what, cap);
            std::string more = h->ReadLnSplit(split, "\n", -1, piece);
            if (h->ReadLnTimedOut()) ENetReadTimeout::Toss("Read Timeout");
            line += more;
            used += int64_t(more.size());
        }
        if (used > budget) RaiseTooLarge(what, cap);
        budget -= used;
        return line;
    } catch (const ENetMessageTooLarge &) {
        // Too large is not a connection failure: the stream is still in step, and the rest of the
        // answer can be drained.
        throw;
    } catch (...) {
        FLineFailed = true;
        throw;
    }
}

void TNetMessageClient::DropConnection() {
    try {
        Disconnect(false);
    } catch (...) {
    }
}

// Uses a fresh budget of MaxMessageSize. Any failure, "too large" included, drops the connection
// and returns normally.
void TNetMessageClient::DiscardRestOfAnswer(const std::string &delimiter) {
    int64_t budget = MaxMessageSize;
    try {
        for (;;)
            if (ReadAnswerLine(budget, "Message", MaxMessageSize) == delimiter) return;
    } catch (...) {
        // The caller raises its own failure; all that matters here is that
        // no later command reads this answer as its reply.
        DropConnection();
    }
}

void TNetMessageClient::RecoverAfterFailure(bool answerEnded, const std::string &delimiter) {
    // A connection that failed cannot be drained, so it is checked first.
    if (FLineFailed) {
        DropConnection();
        return;
    }
    if (!answerEnded && Connected()) DiscardRestOfAnswer(delimiter);
}

// Clears the handover state left by any earlier answer. The header block and the body are charged
// to separate budgets and caps.
std::string TNetMessageClient::ReceiveHeader(TNetMessage &message, const std::string &delimiter) {
    WorkBracket work(*this, wmRead);
    FLineFailed = false;
    FHasBodyFirstLine = false;
    FBodyFirstLine.clear();
    // Empty and "." delimiters read a dot-terminated answer.
    const bool dotted = delimiter.empty() || delimiter == ".";
    const std::string endLine = delimiter.empty() ? std::string(".") : delimiter;
    int64_t headerBudget = MaxHeaderSize;
    int64_t bodyBudget = MaxMessageSize;
    bool inBody = false;
    bool ended = false;
    std::string last;
    try {
        for (;;) {
            std::string line = inBody ? ReadAnswerLine(bodyBudget, "Message", MaxMessageSize)
                                      : ReadAnswerLine(headerBudget, "Message header", MaxHeaderSize);
            if (delimiter.empty()) {
                // With an empty delimiter an empty line returns "", which tells the caller the
                // body follows; "." returns ".", meaning the answer ended.
                if (line.empty() || line == ".") {
                    ended = line == ".";
                    last = line;
                    break;
                }
            } else if (line == delimiter) {
                ended = true;
                last = line;
                break;
            }
            // With a non-empty delimiter, lines after the empty line are read only to reach the
            // delimiter.
            if (line.empty()) {
                inBody = true;
                continue;
            }
            if (inBody) continue;
            // Undoes dot-stuffing, so "..x" becomes ".x"; a lone "." is kept as it is.
            if (dotted && line.size() > 1 && line[0] == '.') line.erase(0, 1);
            if (message.AddHeaderBlockLine(line)) continue;
            // The header block ran into the body without its empty line.
            if (delimiter.empty()) {
                FBodyFirstLine = std::move(line);
                FHasBodyFirstLine = true;
                // An empty return makes the caller go on to ReceiveBody, which reads the kept line
                // first.
                last.clear();
                break;
            }
            inBody = true;
        }
    } catch (...) {
        RecoverAfterFailure(ended, endLine);
        throw;
    }
    // Headers are parsed only after a read that succeeded.
    message.ParseHeaders();
    return last;
}

void TNetMessageClient::ReceiveBody(TNetMessage &message, const std::string &delimiter) {
    WorkBracket work(*this, wmRead);
    FLineFailed = false;
    TNetMessageClientSource source(*this, delimiter);
    // FBodyFirstLine is cleared after the move, since a moved-from string has no defined content.
    if (FHasBodyFirstLine) {
        FHasBodyFirstLine = false;
        source.UnreadLine(std::move(FBodyFirstLine));
        FBodyFirstLine.clear();
    }
    try {
        std::string line;
        if (message.NoDecode) {
            while (source.ReadLine(line)) message.Body.Add(line);
        } else {
            message.ReceiveBody(source);
            // Whatever the decoders left of the answer is still this answer.
            while (source.ReadLine(line)) {
            }
        }
    } catch (...) {
        RecoverAfterFailure(source.Ended(), delimiter);
        throw;
    }
}

void TNetMessageClient::ReceiveRaw(TStream &dest) {
    WorkBracket work(*this, wmRead);
    FLineFailed = false;
    // Clears the handover flag so a line kept from an earlier header read cannot leak into a later
    // body.
    FHasBodyFirstLine = false;
    TNetMessageClientSource source(*this, ".");
    try {
        std::string line, out;
        while (source.ReadLine(line)) {
            out += line;
            out += "\r\n";
            // Output is flushed to dest in chunks of at least 64 KiB rather than held for the
            // whole message.
            if (out.size() >= 65536) {
                dest.WriteBuffer(out.data(), int64_t(out.size()));
                out.clear();
            }
        }
        if (!out.empty()) dest.WriteBuffer(out.data(), int64_t(out.size()));
    } catch (...) {
        // A file that cannot take the message leaves the session in step.
        RecoverAfterFailure(source.Ended(), ".");
        throw;
    }
}

void TNetMessageClient::SendHeader(TNetMessage &message) {
    if (!FIOHandler) ENetException::Toss("Assertion failure");
    message.BuildHeaders();
    FIOHandler->Write(static_cast<const TStringList &>(message.LastGeneratedHeaders()));
}

void TNetMessageClient::SendBody(TNetMessage &message) {
    if (!FIOHandler) ENetException::Toss("Assertion failure");
    WorkBracket work(*this, wmWrite);
    // The message writer renders the whole message; the body is what follows
    // the header block, from the empty line that ends it, without the
    // terminating "." of a stored message.
    TMemoryStream all;
    // Example: "A: b\r\n\r\nhi\r\n.\r\n" gives start 6 and sends "\r\nhi\r\n". A text with no
    // empty line is sent whole. A final ".\r\n" is cut only when it stands on its own line.
    message.WriteMessage(all, false);
    std::string text = all.DataString();
    size_t start = text.find("\r\n\r\n");
    start = start == std::string::npos ? 0 : start + 2;
    size_t end = text.size();
    if (end >= start + 3 && text.compare(end - 3, 3, ".\r\n") == 0 &&
        (end == start + 3 || text[end - 4] == '\n'))
        end -= 3;
    FIOHandler->Write(text.substr(start, end - start));
}

// Doubles a leading dot (".x" goes out as "..x"). It writes no terminating "." line.
void TNetMessageClient::WriteBodyLines(TNetMessage &message) {
    if (!FIOHandler) ENetException::Toss("Assertion failure");
    for (const std::string &l : message.Body) {
        if (!l.empty() && l[0] == '.')
            FIOHandler->WriteLn("." + l);
        else
            FIOHandler->WriteLn(l);
    }
}

void TNetMessageClient::SendMsg(TNetMessage &message, bool headersOnly) {
    if (!FIOHandler) ENetException::Toss("Assertion failure");
    // The NoEncode path writes Headers as they stand, without BuildHeaders, then an empty line and
    // the dot-stuffed body lines.
    if (message.NoEncode) {
        WorkBracket work(*this, wmWrite);
        FIOHandler->Write(static_cast<const TStringList &>(message.Headers));
        FIOHandler->WriteLn();
        if (!headersOnly) WriteBodyLines(message);
        return;
    }
    SendHeader(message);
    if (!headersOnly) SendBody(message);
}

void TNetMessageClient::ReadMessageFromStream(TNetMessage &message, TStream &stream, bool headersOnly) {
    // The handler of a connection is set aside untouched (never freed) and
    // put back afterwards.
    TNetIOHandler *old = FIOHandler;
    // With FManagedIOHandler false, swapping handlers does not free the old one; the old flag is
    // put back in restore.
    bool oldManaged = FManagedIOHandler;
    FManagedIOHandler = false;
    std::unique_ptr<TNetIOHandlerStreamMsg> handler(NetCreate<TNetIOHandlerStreamMsg>(nullptr, &stream));
    handler->FreeStreams = false;
    TNetTCPConnection::SetIOHandler(handler.get());
    auto restore = [&] {
        TNetTCPConnection::SetIOHandler(old);
        FManagedIOHandler = oldManaged;
        // A body left unread was the stream's, not the connection's.
        FHasBodyFirstLine = false;
    };
    try {
        handler->Open();
        // The appended terminator makes a header-only stream end at ".". The body is read only
        // when the header read returned an empty line.
        if (ReceiveHeader(message, std::string()).empty() && !headersOnly) ReceiveBody(message, ".");
    } catch (...) {
        restore();
        throw;
    }
    // restore runs before the unique_ptr frees the stream handler, so the client never keeps a
    // freed handler.
    restore();
}

// TLS for the link's connection to its IRC server, over memory buffers: the program moves the
// bytes between the socket and this session, so every socket call stays in platform/ and a test
// can run a whole handshake without a socket. The server's certificate is always verified: by
// the system's certificate authorities, or by the one file of trusted certificates the sysop
// names (a network's own authority, or a server's self-signed certificate); its name or address
// must match the configured host.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace gblink {

class TlsSession {
  public:
    enum class State { Handshaking, Open, Failed };

    // A client session for `host` (a name or a numeric address). `trustFile` empty: the system's
    // certificate authorities. Null, with `error` set, when the library refuses the settings.
    static std::unique_ptr<TlsSession> client(const std::string& host, const std::string& trustFile,
                                              std::string& error);
    // A server session with a certificate and key in PEM files (the tests' stand-in server).
    static std::unique_ptr<TlsSession> server(const std::string& certificateFile, const std::string& keyFile,
                                              std::string& error);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Bytes that came from the peer.
    void received(std::string_view bytes);
    // Plain text to send; written once the handshake is done (kept until then).
    void send(std::string_view text);
    // Plain text received since the last call.
    std::string takeText();
    // Bytes to give to the peer since the last call.
    std::string takeBytes();

    State state() const { return state_; }
    // Why the session failed, for the log.
    const std::string& error() const { return error_; }

  private:
    struct Library;
    explicit TlsSession(std::unique_ptr<Library> library);
    void advance();
    void fail(const std::string& why);

    std::unique_ptr<Library> lib_;
    State state_ = State::Handshaking;
    std::string error_;
    std::string pendingText_;
    std::string text_;
};

}  // namespace gblink

/*
 * Runs OpenSSL over two memory buffers, so no code here touches a socket. Bytes from the peer
 * enter through received(), and advance() then moves whatever can move: first the handshake, then
 * the queued text, then the decrypted text into text_. The caller has to pass on takeBytes() after
 * creating a client and after received() or send(), because what the library wrote waits there. A
 * session goes from Handshaking to Open, and Failed is final.
 */
#include "link/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

namespace gblink {

namespace {

// OpenSSL's error queue belongs to the thread, not to one session, and SSL_get_error() looks at
// it. So the oldest entry is reported and the rest dropped, or a leftover could make a later call
// look failed.
std::string libraryError(const char* what) {
    std::string text = what;
    if (unsigned long code = ERR_get_error(); code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += ": ";
        text += buffer;
    }
    ERR_clear_error();
    return text;
}

bool numericAddress(const std::string& host) {
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

}  // namespace

struct TlsSession::Library {
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    BIO* in = nullptr;   // what came from the peer, for the library to read
    BIO* out = nullptr;  // what the library wrote for the peer
    bool isServer = false;
    ~Library() {
        if (ssl != nullptr) SSL_free(ssl);  // frees both memory buffers too
        if (context != nullptr) SSL_CTX_free(context);
    }
    // Until SSL_set_bio() the two buffers belong to this function, which frees them on failure;
    // afterwards the SSL object owns them. A non-null ssl is left to the destructor in both cases.
    bool attach(std::string& error) {
        ssl = SSL_new(context);
        in = BIO_new(BIO_s_mem());
        out = BIO_new(BIO_s_mem());
        if (ssl == nullptr || in == nullptr || out == nullptr) {
            if (in != nullptr) BIO_free(in);
            if (out != nullptr) BIO_free(out);
            error = libraryError("cannot start a TLS session");
            return false;
        }
        BIO_set_mem_eof_return(in, -1);  // an empty buffer means "more to come", not the end
        SSL_set_bio(ssl, in, out);
        return true;
    }
};

TlsSession::TlsSession(std::unique_ptr<Library> library) : lib_(std::move(library)) {}

TlsSession::~TlsSession() = default;

std::unique_ptr<TlsSession> TlsSession::client(const std::string& host, const std::string& trustFile,
                                               std::string& error) {
    auto lib = std::make_unique<Library>();
    lib->context = SSL_CTX_new(TLS_client_method());
    if (lib->context == nullptr) {
        error = libraryError("cannot set up TLS");
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(lib->context, TLS1_2_VERSION);
    SSL_CTX_set_verify(lib->context, SSL_VERIFY_PEER, nullptr);
    // One source or the other: with a trust file the system's authorities are not loaded.
    const bool trusted = trustFile.empty()
                             ? SSL_CTX_set_default_verify_paths(lib->context) == 1
                             : SSL_CTX_load_verify_locations(lib->context, trustFile.c_str(), nullptr) == 1;
    if (!trusted) {
        error = libraryError(trustFile.empty()
                                 ? "cannot load the system's certificate authorities"
                                 : ("cannot read the trusted certificates in " + trustFile).c_str());
        return nullptr;
    }
    if (!lib->attach(error)) return nullptr;
    // The certificate has to name the host the sysop configured, by name or by address.
    X509_VERIFY_PARAM* check = SSL_get0_param(lib->ssl);
    // A name is also sent to the server (SNI), so that a server with several hosts can pick the
    // certificate; SNI does not carry numeric addresses. The && binds tighter than ?:, so both
    // calls belong to the name branch.
    const bool named = numericAddress(host) ? X509_VERIFY_PARAM_set1_ip_asc(check, host.c_str()) == 1
                                            : X509_VERIFY_PARAM_set1_host(check, host.c_str(), 0) == 1 &&
                                                  SSL_set_tlsext_host_name(lib->ssl, host.c_str()) == 1;
    if (!named) {
        error = libraryError("cannot check the server's name");
        return nullptr;
    }
    SSL_set_connect_state(lib->ssl);
    std::unique_ptr<TlsSession> session(new TlsSession(std::move(lib)));
    session->advance();  // the client speaks first
    return session;
}

std::unique_ptr<TlsSession> TlsSession::server(const std::string& certificateFile, const std::string& keyFile,
                                               std::string& error) {
    auto lib = std::make_unique<Library>();
    lib->isServer = true;
    lib->context = SSL_CTX_new(TLS_server_method());
    if (lib->context == nullptr ||
        SSL_CTX_use_certificate_chain_file(lib->context, certificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(lib->context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        error = libraryError("cannot set up the TLS server");
        return nullptr;
    }
    if (!lib->attach(error)) return nullptr;
    // No advance() here: a server has nothing to say until the client's first message arrives
    // through received().
    SSL_set_accept_state(lib->ssl);
    return std::unique_ptr<TlsSession>(new TlsSession(std::move(lib)));
}

// The first reason is kept. Unsent text is dropped, but text_ stays, so what was decrypted before
// the failure can still be taken.
void TlsSession::fail(const std::string& why) {
    if (state_ == State::Failed) return;
    state_ = State::Failed;
    error_ = why;
    pendingText_.clear();
}

void TlsSession::received(std::string_view bytes) {
    if (state_ == State::Failed || bytes.empty()) return;
    if (BIO_write(lib_->in, bytes.data(), int(bytes.size())) != int(bytes.size()))
        return fail("out of memory");
    advance();
}

void TlsSession::send(std::string_view text) {
    if (state_ == State::Failed) return;
    pendingText_.append(text);
    advance();
}

void TlsSession::advance() {
    SSL* ssl = lib_->ssl;
    if (state_ == State::Handshaking) {
        const int result = SSL_do_handshake(ssl);
        if (result != 1) {
            const int why = SSL_get_error(ssl, result);
            // The peer's next message is not here yet; the next received() resumes the handshake.
            if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) return;
            // A certificate problem is looked for first, because its own text says more than the
            // library's general handshake error.
            const long verified = SSL_get_verify_result(ssl);
            if (verified != X509_V_OK)
                return fail(std::string("the server's certificate is not trusted: ") +
                            X509_verify_cert_error_string(verified));
            return fail(libraryError("the TLS handshake failed"));
        }
        state_ = State::Open;
    }
    while (!pendingText_.empty()) {
        size_t written = 0;
        if (SSL_write_ex(ssl, pendingText_.data(), pendingText_.size(), &written) != 1)
            return fail(libraryError("TLS write failed"));
        pendingText_.erase(0, written);
    }
    char buffer[4096];
    // One received() can bring several TLS records, so this reads until the library asks for more
    // bytes.
    for (;;) {
        size_t n = 0;
        if (SSL_read_ex(ssl, buffer, sizeof buffer, &n) == 1) {
            text_.append(buffer, n);
            continue;
        }
        const int why = SSL_get_error(ssl, 0);
        if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) break;
        // An orderly close by the peer also ends in Failed.
        if (why == SSL_ERROR_ZERO_RETURN) return fail("the server closed the TLS session");
        return fail(libraryError("TLS read failed"));
    }
    ERR_clear_error();
}

std::string TlsSession::takeText() {
    std::string text;
    text.swap(text_);
    return text;
}

// Works after a failure too, so an alert the library wrote can still reach the peer.
std::string TlsSession::takeBytes() {
    std::string bytes;
    char buffer[4096];
    for (int n; (n = BIO_read(lib_->out, buffer, sizeof buffer)) > 0;) bytes.append(buffer, size_t(n));
    return bytes;
}

}  // namespace gblink

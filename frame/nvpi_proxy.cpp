// Board-parameter (NVPI) client: one request to Qz_pbootServer_proc and a wait of at most 500 ms
// for its reply per read. Runs in the calling process (acp34OlvanProc); owns the server's pid,
// kept once found. Only a reply from the server that is long enough is taken; replies left from
// an earlier read that timed out are dropped before the next request is sent.
#include "frame/nvpi_proxy.h"
#include "frame/te_handlers.h"
#include "platform/ose/ose.h"

// --- Constants -----------------------------------------------------------------------------
static constexpr uint64_t US_PER_MS = 1000;
static constexpr const char* GET_OPERATION = "QuorlNvpi_getBoardParam";

// --- Module state --------------------------------------------------------------------------
static PROCESS quorlNvpiServerPid = 0;

static bool nameAccepted(const char* operation, const char* name);
static void dropStaleReplies();
static SIGNAL* awaitReply(const char* name, uint32_t size);
static bool echoesAnotherName(const QuorlNvpiGetReply& reply, const char* name);
static void copyName(char (&field)[QUORL_NVPI_NAME_SIZE], const char* name);

// --- Functions others call -----------------------------------------------------------------
uint32_t QuorlNvpi_getBoardParam(const char* name, char* buffer, uint32_t size) {
    if (quorlNvpiServerPid == 0 && QuorlNvpi_huntServer() == 0) return NVPI_NO_SERVER;
    if (!nameAccepted(__func__, name)) return NVPI_REFUSED;
    if (buffer == nullptr && size != 0) {
        TE_ERROR("no buffer for the board parameter %s", name);
        return NVPI_REFUSED;
    }
    dropStaleReplies();
    SIGNAL* request = alloc(sizeof(QuorlNvpiGetReq), QUORL_NVPI_GET_REQ);
    auto* req = reinterpret_cast<QuorlNvpiGetReq*>(request);
    copyName(req->name, name);
    req->size = size;
    send(&request, quorlNvpiServerPid);

    SIGNAL* reply = awaitReply(name, size);
    if (reply == nullptr) return NVPI_NO_SERVER;
    uint32_t result = reinterpret_cast<const QuorlNvpiGetReply*>(reply)->result;
    uint32_t answer = NVPI_ABSENT;
    if (result == QUORL_NVPI_SERVER_FOUND) {
        if (size != 0) {
            std::memcpy(buffer,
                        reinterpret_cast<const char*>(reply) + QUORL_NVPI_REPLY_VALUE_OFFSET, size);
            buffer[size - 1] = '\0';
        }
        answer = NVPI_OK;
    } else if (result == QUORL_NVPI_SERVER_NOT_ACCEPTED) {
        answer = NVPI_REFUSED;
    }
    free_buf(&reply);
    return answer;
}

uint32_t QuorlNvpi_huntServer() {
    return hunt(QUORL_NVPI_SERVER_NAME, 0, &quorlNvpiServerPid, nullptr);
}

uint32_t QuorlNvpi_requestBoardParam(const char* name, uint32_t word, uint32_t size) {
    if (quorlNvpiServerPid == 0 && QuorlNvpi_huntServer() == 0) return NVPI_NO_SERVER;
    if (!nameAccepted(__func__, name)) return NVPI_REFUSED;
    if (size > QUORL_NVPI_REQUEST_SIZE_MAX) {
        TE_ERROR("size %u asked for %s is above %u", size, name, QUORL_NVPI_REQUEST_SIZE_MAX);
        return NVPI_REFUSED;
    }
    SIGNAL* request = alloc(sizeof(QuorlNvpiRequestReq), QUORL_NVPI_REQUEST_REQ);
    auto* req = reinterpret_cast<QuorlNvpiRequestReq*>(request);
    copyName(req->name, name);
    req->word = word;
    req->size = size;
    send(&request, quorlNvpiServerPid);
    return NVPI_OK;
}

// --- Internal helpers ----------------------------------------------------------------------
static bool nameAccepted(const char* operation, const char* name) {
    if (name == nullptr) {
        Te_errorReport(__FILE__, __LINE__, operation, "no board parameter name");
        return false;
    }
    if (std::strlen(name) > QUORL_NVPI_NAME_MAX) {
        Te_errorReport(__FILE__, __LINE__, operation,
                       "board parameter name %.31s... longer than %u characters", name,
                       QUORL_NVPI_NAME_MAX);
        return false;
    }
    return true;
}

// A reply still queued belongs to an earlier read that gave up on it.
static void dropStaleReplies() {
    static const SIGSELECT replySel[] = {1, QUORL_NVPI_GET_REPLY};
    while (SIGNAL* stale = receive_w_tmo(0, replySel)) {
        Te_errorReport(__FILE__, __LINE__, GET_OPERATION,
                       "late board parameter reply from 0x%x dropped", sender(&stale));
        free_buf(&stale);
    }
}

// The server's reply within the time limit, long enough for its result and, when it found the
// parameter, for the size asked for, and not echoing another parameter's name; NULL when none
// came. Other replies are dropped: a reply to an earlier read may come during this wait.
static SIGNAL* awaitReply(const char* name, uint32_t size) {
    static const SIGSELECT replySel[] = {1, QUORL_NVPI_GET_REPLY};
    const uint64_t deadline = static_cast<uint64_t>(clock()) + QUORL_NVPI_REPLY_TMO_MS * US_PER_MS;
    for (;;) {
        auto now = static_cast<uint64_t>(clock());
        auto leftMs =
            static_cast<OSTIME>(now >= deadline ? 0 : (deadline - now + US_PER_MS - 1) / US_PER_MS);
        SIGNAL* reply = receive_w_tmo(leftMs, replySel);
        if (reply == nullptr) return nullptr;
        PROCESS from = sender(&reply);
        OSBUFSIZE got = sigsize(&reply);
        if (from != quorlNvpiServerPid) {
            Te_errorReport(__FILE__, __LINE__, GET_OPERATION,
                           "board parameter reply from 0x%x, not from the server 0x%x, dropped",
                           from, quorlNvpiServerPid);
        } else if (got < sizeof(QuorlNvpiGetReply) ||
                   (reinterpret_cast<const QuorlNvpiGetReply*>(reply)->result ==
                        QUORL_NVPI_SERVER_FOUND &&
                    got - sizeof(QuorlNvpiGetReply) < size)) {
            Te_errorReport(__FILE__, __LINE__, GET_OPERATION,
                           "board parameter reply of %u bytes too short for a value of %u, dropped",
                           got, size);
        } else if (echoesAnotherName(*reinterpret_cast<const QuorlNvpiGetReply*>(reply), name)) {
            Te_errorReport(__FILE__, __LINE__, GET_OPERATION,
                           "late board parameter reply for %.31s, not %s, dropped",
                           reinterpret_cast<const QuorlNvpiGetReply*>(reply)->name, name);
        } else {
            return reply;
        }
        free_buf(&reply);
    }
}

// A reply names the read it answers when its server echoes the name (set: not all zero).
static bool echoesAnotherName(const QuorlNvpiGetReply& reply, const char* name) {
    if (reply.name[0] == '\0') return false;
    return strnlen(reply.name, QUORL_NVPI_NAME_SIZE) == QUORL_NVPI_NAME_SIZE ||
           std::strncmp(reply.name, name, QUORL_NVPI_NAME_SIZE) != 0;
}

static void copyName(char (&field)[QUORL_NVPI_NAME_SIZE], const char* name) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, name, std::strlen(name));
}

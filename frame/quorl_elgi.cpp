// Event-log (ELGI) client: every record looks the server Qz_elgServer_proc up again, waiting at
// most 500 ms for it, and is sent without an answer. Runs in the calling process (the
// hardware-supervision process); owns the server's pid and the time-stamp buffer. At most one
// hunt signal per process is outstanding; one that comes after its wait gave up is dropped from
// the caller's queue by its next record.
#include "frame/quorl_elgi.h"

#include <span>

#include "platform/ose/ose.h"

// --- Constants -----------------------------------------------------------------------------
static constexpr const char* TIME_STAMP_FORMAT = "%y%m%d %H%M%S";
static const SIGSELECT huntSel[] = {1, QUORL_ELGI_HUNT_SIG};

// --- Module state --------------------------------------------------------------------------
static PROCESS quorlElgiServerPid = 0;
static char quorlElgiTimeStamp[QUORL_ELGI_TIME_STAMP_SIZE];
// The process whose hunt signal is still with the kernel, waiting for the server to appear.
static PROCESS quorlElgiHuntPendingFor = 0;

static int32_t logCodeText(SIGSELECT signo, const char* code, const char* text);
static void dropLateHuntSignals();
static SIGNAL* newRecord(OSBUFSIZE size, SIGSELECT signo);
static void copyText(std::span<char> field, const char* text);
static void putTimeStamp(std::span<char> field, const char* timeStamp);
static void sendRecord(SIGNAL* record, PROCESS from);

// --- Functions others call -----------------------------------------------------------------
int32_t Quorl_elgiWrite(const char* code, uint16_t firstNumber, uint16_t secondNumber,
                        const char* text, const char* timeStamp) {
    if (code == nullptr || text == nullptr) return QUORL_ELGI_NULL_ARGUMENT;
    if (QuorlElgi_huntServer() == 0) return QUORL_ELGI_NO_SERVER;
    SIGNAL* sig = newRecord(sizeof(QuorlElgiEventRec), QUORL_ELGI_EVENT_REC);
    auto* rec = reinterpret_cast<QuorlElgiEventRec*>(sig);
    copyText(rec->code, code);
    rec->firstNumber = firstNumber;
    rec->secondNumber = secondNumber;
    putTimeStamp(rec->timeStamp, timeStamp);
    copyText(rec->text, text);
    sendRecord(sig, 0);
    return QUORL_ELGI_OK;
}

uint32_t QuorlElgi_huntServer() {
    dropLateHuntSignals();
    quorlElgiServerPid = 0;
    PROCESS self = current_process();
    bool pending = self != 0 && quorlElgiHuntPendingFor == self;
    SIGNAL* huntSig = pending ? nullptr : alloc(sizeof(SIGSELECT), QUORL_ELGI_HUNT_SIG);
    PROCESS found = 0;
    OSBOOLEAN there = hunt(QUORL_ELGI_SERVER_NAME, 0, &found, &huntSig);
    if (huntSig != nullptr)
        free_buf(&huntSig); // the kernel did not take it
    else
        pending = self != 0;
    if (there == 0) {
        found = 0;
        quorlElgiHuntPendingFor = pending ? self : 0;
        // Not there yet: the hunt signal comes when the server appears.
        if (!pending) return 0;
        SIGNAL* answer = receive_w_tmo(QUORL_ELGI_HUNT_TMO_MS, huntSel);
        if (answer == nullptr) return 0;
        found = sender(&answer);
        free_buf(&answer);
    }
    // A server that exists has answered every hunt of ours at once.
    dropLateHuntSignals();
    if (quorlElgiHuntPendingFor == self) quorlElgiHuntPendingFor = 0;
    quorlElgiServerPid = found;
    return found != 0 ? 1 : 0;
}

const char* QuorlElgi_timeStamp() {
    time_t now = time(nullptr);
    const struct tm* local = localtime(&now);
    if (local == nullptr) return nullptr;
    if (std::strftime(quorlElgiTimeStamp, sizeof quorlElgiTimeStamp, TIME_STAMP_FORMAT, local) == 0)
        return nullptr;
    return quorlElgiTimeStamp;
}

int32_t QuorlElgi_log6011a(uint8_t value, const char* text, const char* timeStamp) {
    if (text == nullptr) return QUORL_ELGI_NULL_ARGUMENT;
    if (QuorlElgi_huntServer() == 0) return QUORL_ELGI_NO_SERVER;
    SIGNAL* sig = newRecord(sizeof(QuorlElgiRec6011a), QUORL_ELGI_REC_6011A);
    auto* rec = reinterpret_cast<QuorlElgiRec6011a*>(sig);
    rec->value = value;
    putTimeStamp(rec->timeStamp, timeStamp);
    copyText(rec->text, text);
    sendRecord(sig, 0);
    return QUORL_ELGI_OK;
}

int32_t QuorlElgi_send60118(PROCESS from, uint8_t a, uint8_t b, uint32_t c) {
    if (QuorlElgi_huntServer() == 0) return QUORL_ELGI_NO_SERVER;
    SIGNAL* sig = newRecord(sizeof(QuorlElgiRec60118), QUORL_ELGI_REC_60118);
    auto* rec = reinterpret_cast<QuorlElgiRec60118*>(sig);
    rec->a = a;
    rec->b = b;
    rec->c = c;
    sendRecord(sig, from);
    return QUORL_ELGI_OK;
}

int32_t QuorlElgi_send60287(PROCESS from, uint8_t a) {
    if (QuorlElgi_huntServer() == 0) return QUORL_ELGI_NO_SERVER;
    SIGNAL* sig = newRecord(sizeof(QuorlElgiRec60287), QUORL_ELGI_REC_60287);
    reinterpret_cast<QuorlElgiRec60287*>(sig)->a = a;
    sendRecord(sig, from);
    return QUORL_ELGI_OK;
}

int32_t QuorlElgi_log60990(const char* code, const char* text, uint16_t a, uint16_t b) {
    if (code == nullptr || text == nullptr) return QUORL_ELGI_NULL_ARGUMENT;
    if (QuorlElgi_huntServer() == 0) return QUORL_ELGI_NO_SERVER;
    SIGNAL* sig = newRecord(sizeof(QuorlElgiRec60990), QUORL_ELGI_REC_60990);
    auto* rec = reinterpret_cast<QuorlElgiRec60990*>(sig);
    copyText(rec->code, code);
    copyText(rec->text, text);
    rec->a = a;
    rec->b = b;
    putTimeStamp(rec->timeStamp, nullptr);
    sendRecord(sig, 0);
    return QUORL_ELGI_OK;
}

int32_t QuorlElgi_log60991(const char* code, const char* text) {
    return logCodeText(QUORL_ELGI_REC_60991, code, text);
}

int32_t QuorlElgi_log60992(const char* text) {
    return logCodeText(QUORL_ELGI_REC_60992, QUORL_ELGI_FIXED_CODE, text);
}

int32_t QuorlElgi_send60994() {
    if (QuorlElgi_huntServer() == 0) return QUORL_ELGI_NO_SERVER;
    SIGNAL* sig = newRecord(sizeof(QuorlElgiRec60994), QUORL_ELGI_REC_60994);
    copyText(reinterpret_cast<QuorlElgiRec60994*>(sig)->code, QUORL_ELGI_FIXED_CODE);
    sendRecord(sig, 0);
    return QUORL_ELGI_OK;
}

// --- Internal helpers ----------------------------------------------------------------------
// Hunt signals in the caller's queue left from look-ups that gave up before the server appeared.
// 0x60991 and 0x60992 share their layout: a code, a text and the time stamp.
static int32_t logCodeText(SIGSELECT signo, const char* code, const char* text) {
    if (code == nullptr || text == nullptr) return QUORL_ELGI_NULL_ARGUMENT;
    if (QuorlElgi_huntServer() == 0) return QUORL_ELGI_NO_SERVER;
    SIGNAL* sig = newRecord(sizeof(QuorlElgiRec60991), signo);
    auto* rec = reinterpret_cast<QuorlElgiRec60991*>(sig);
    copyText(rec->code, code);
    copyText(rec->text, text);
    putTimeStamp(rec->timeStamp, nullptr);
    sendRecord(sig, 0);
    return QUORL_ELGI_OK;
}

static void dropLateHuntSignals() {
    while (SIGNAL* late = receive_w_tmo(0, huntSel))
        free_buf(&late);
}

// A record with every byte after its signal number cleared.
static SIGNAL* newRecord(OSBUFSIZE size, SIGSELECT signo) {
    SIGNAL* sig = alloc(size, signo);
    std::memset(reinterpret_cast<char*>(sig) + sizeof(SIGSELECT), 0, size - sizeof(SIGSELECT));
    return sig;
}

// The field is cleared and takes at most its size less one character of text and a NUL.
static void copyText(std::span<char> field, const char* text) {
    std::fill(field.begin(), field.end(), '\0');
    std::memcpy(field.data(), text, strnlen(text, field.size() - 1));
}

// The caller's stamp, else the current one, else the stamp of no time.
static void putTimeStamp(std::span<char> field, const char* timeStamp) {
    const char* stamp = timeStamp != nullptr ? timeStamp : QuorlElgi_timeStamp();
    copyText(field, stamp != nullptr ? stamp : QUORL_ELGI_NO_TIME_STAMP);
}

static void sendRecord(SIGNAL* record, PROCESS from) {
    if (from != 0)
        send_w_s(&record, from, quorlElgiServerPid);
    else
        send(&record, quorlElgiServerPid);
}

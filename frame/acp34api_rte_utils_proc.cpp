// acp34ApiRteUtilsProc: a static process that hands itself over to the network processor's own
// command-line utilities, which serve the chip's debug commands and never return.
#include "frame/osemain.h"
#include "frame/te_handlers.h"
#include "platform/ncp/ncp.h"
#include "platform/ose/ose.h"

namespace {
constexpr uint32_t RTE_UTILS_TRACE_GROUP = 9;
}

void acp34ApiRteUtilsProc() {
    Te_registerProcess();
    if (Te_moduleOn(acp34apiRteUtilsObj, RTE_UTILS_TRACE_GROUP))
        Te_trace(RTE_UTILS_TRACE_GROUP, __FILE__, __LINE__, "acp34apiRteUtilsProc started",
                 teProcObject, acp34apiRteUtilsObj);
    ncpOseCliMain(0, nullptr);
}

// EECI client proxy: its trace object is registered at load-module start-up.
#include "controlplane/eeci_proxy.h"

#include "frame/te_handlers.h"
#include "platform/ose/ose.h"

uint32_t ZorvEeciProxy_initTrace() {
    return Te_registerObject("ZORV_EECI_PROXY_IF", &zorvEeciProxyIf);
}

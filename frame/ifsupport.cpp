// Interface registry (Qz_IfSupport_proc), a static process of the load module.
#include "frame/ifsupport.h"

#include "platform/ose/ose.h"

// Placeholder until the interface registry is built: waits for ever without returning, since a
// static process that ends would end the whole load module.
void Qz_IfSupport_proc() {
    static const SIGSELECT nothing[] = {1, 0};
    for (;;)
        receive(nothing);
}

// Interface registry process Qz_IfSupport_proc: remembers which process serves which interface.
#pragma once

void Qz_IfSupport_proc();

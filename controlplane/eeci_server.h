// EECI server: serves the one EECI client of the board.
#pragma once

void ZorvEeciServer_initTrace();

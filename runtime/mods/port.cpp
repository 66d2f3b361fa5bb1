// Extension port. Nothing in the system attaches a port yet.
#include "mods/port.h"

#include "gb.h"

void rizu_port_detach(GBContext* ctx) {
    if (ctx) ctx->port = nullptr;
}

// Extension port hung on a context.
#pragma once

struct GBContext;

void rizu_port_detach(GBContext* ctx);

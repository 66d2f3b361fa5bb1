// Extension port: event delivery, status, detaching. The record and its
// callbacks come from outside the program, so the extension count is
// bounded by the table wherever it is used.
#include "mods/port.h"

#include <cstdlib>
#include <cstring>

#include "gb.h"

namespace {

uint32_t extension_count(const GBPort* port) {
    return port->extension_count < GB_PORT_MAX_EXTENSIONS ? port->extension_count : GB_PORT_MAX_EXTENSIONS;
}

void log_line(GBPort* port, const char* name, const char* message) {
    if (port->log) port->log(port->log_context, 0, name, message);
}

}  // namespace

uint32_t rizu_port_input(GBContext* ctx, const GBPortEvent* event) {
    if (!ctx || !ctx->port) return GB_PORT_NOT_ATTACHED;
    if (!event || event->code > GB_PORT_MAX_EVENT_CODE) return GB_PORT_BAD_EVENT;
    GBPort* port = ctx->port;
    port->status[1] += 1;
    if (port->module.input) port->module.input(port->module.user_data, &port->module_host, event);
    // A callback may change the table; the walk follows it.
    for (uint32_t i = 0; i < extension_count(port); ++i) {
        const GBPortDescriptor& ext = port->extensions[i];
        if (ext.input) ext.input(ext.user_data, &port->extension_host, event);
    }
    return GB_PORT_OK;
}

GBPortStatus* rizu_port_snapshot(GBPortStatus* out, const GBContext* ctx) {
    if (!out) return out;
    memset(out, 0, sizeof *out);
    if (ctx && ctx->port) {
        memcpy(out->status, ctx->port->status, sizeof out->status);
        memcpy(out->capture, ctx->port->capture, sizeof out->capture);
    }
    return out;
}

void deactivate_extensions(GBPort* port) {
    if (!port) return;
    // Last attached first.
    while (extension_count(port) > 0) {
        port->extension_count = extension_count(port) - 1;
        const GBPortDescriptor ext = port->extensions[port->extension_count];
        if (ext.deactivate) ext.deactivate(ext.user_data, &port->extension_host);
        log_line(port, ext.name, "extension deactivated");
    }
}

void rizu_port_detach(GBContext* ctx) {
    if (!ctx || !ctx->port) return;
    GBPort* port = ctx->port;
    deactivate_extensions(port);
    if (port->module.deactivate) port->module.deactivate(port->module.user_data, &port->module_host);
    log_line(port, port->module.name, "module deactivated");
    ctx->port = nullptr;
    free(port);
}

// Interpreter (stub until the execution engine lands).
#include "gb.h"

void gb_interpret(GBContext* ctx, uint16_t pc) { ctx->pc = pc; }

#pragma once
// States of the earlier-product layer that must not happen: the message names the module and line,
// then the process ends.
#define KR_ASSERT(module, cond) ((cond) ? (void)0 : ::kr_assert_failed(module, __LINE__, #cond))

[[noreturn]] void kr_assert_failed(const char *module, unsigned line, const char *condition);

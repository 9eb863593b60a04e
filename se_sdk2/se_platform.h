// Platform conventions shared by every record and entry point that crosses
// the host boundary.
#pragma once

#include <cstddef>
#include <cstdint>

// Every function the host calls, and every function of the host that we call,
// uses the plain 32-bit caller-cleans form: arguments pushed right to left in
// one 4-byte slot each, removed by the caller, result in one 32-bit register.
// That is the default on Linux i386; on Windows it must be spelled out because
// a compiler switch could otherwise turn it into __stdcall or __fastcall.
#if defined(_WIN32)
#define SE_CALL __cdecl
#define SE_EXPORT extern "C" __declspec(dllexport)
#else
#define SE_CALL
#define SE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The interface is 32-bit: every pointer in a boundary record occupies one
// 4-byte word. Building for another width would silently change the records.
static_assert(sizeof(void*) == 4, "the host interface is 32-bit; build with -m32 / i686");
static_assert(sizeof(float) == 4 && sizeof(int32_t) == 4, "boundary words are 32 bits");

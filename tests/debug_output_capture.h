// Windows only: captures what the process writes with OutputDebugStringA.
//
// Without a debugger attached, OutputDebugStringA raises DBG_PRINTEXCEPTION_C
// (arguments: length including the zero byte, text address) and handles it
// itself; a vectored exception handler sees it first, copies the text and
// lets the search go on, so the call behaves exactly as it would otherwise.
#pragma once

#if defined(_WIN32)
#include <windows.h>

#include <string>

#ifndef DBG_PRINTEXCEPTION_C
#define DBG_PRINTEXCEPTION_C 0x40010006L
#endif

class DebugOutputCapture {
public:
    DebugOutputCapture() {
        Captured().clear();
        m_handler = AddVectoredExceptionHandler(1, &Handler);
    }
    ~DebugOutputCapture() { RemoveVectoredExceptionHandler(m_handler); }
    DebugOutputCapture(const DebugOutputCapture&) = delete;
    DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

    std::string Text() const { return Captured(); }

private:
    static std::string& Captured() {
        static std::string text;
        return text;
    }
    static LONG CALLBACK Handler(EXCEPTION_POINTERS* info) {
        const EXCEPTION_RECORD* r = info->ExceptionRecord;
        if (r->ExceptionCode == static_cast<DWORD>(DBG_PRINTEXCEPTION_C) &&
            r->NumberParameters >= 2 && r->ExceptionInformation[1] != 0) {
            const auto* text = reinterpret_cast<const char*>(r->ExceptionInformation[1]);
            const size_t length = static_cast<size_t>(r->ExceptionInformation[0]);
            // The length counts the terminating zero byte.
            Captured().append(text, length > 0 ? length - 1 : 0);
        }
        return EXCEPTION_CONTINUE_SEARCH;
    }
    PVOID m_handler;
};
#endif

// The command-line form of one argument that the C runtime's parser reads
// back as the same string: quoted where it holds a blank or a quote,
// backslashes doubled only before a quote. Used by every program of ours that
// starts another Windows program: the Wine launcher and the validator's child
// runner.
#pragma once

#include <string>

inline std::wstring QuotedArgument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

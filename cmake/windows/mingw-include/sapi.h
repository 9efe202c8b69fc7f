// MinGW-w64's sapi.h declares SAPI's class ids, but no library of MinGW's defines them: this defines the one JUCE
// uses, once per program (selectany), with the Windows SDK's value.
#pragma once

#include_next <sapi.h>

EXTERN_C __declspec (selectany) const CLSID CLSID_SpVoice = {
    0x96749377, 0x3391, 0x11d2, { 0x9e, 0xe3, 0x00, 0xc0, 0x4f, 0x79, 0x73, 0x96 }
};

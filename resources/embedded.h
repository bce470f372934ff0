// The compiled resource file (.res) of the program, linked into the executable as read-only data.
// The bytes run from kalvora_res_begin up to (not including) kalvora_res_end; the start is
// 16-byte aligned, so records inside keep the file's DWORD alignment in memory.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

extern const unsigned char kalvora_res_begin[];
extern const unsigned char kalvora_res_end[];

#ifdef __cplusplus
}
#endif

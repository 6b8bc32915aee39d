// Exports of liborv_usb_probe.so, the analog probe driver library. Like orv_usb_io, every array
// belongs to the caller, and the library keeps only what orv_usb_io keeps per open device (reply
// times, a late request, a writer thread where io_uring is refused), dropped by close_USBProbe and
// close_All_USBProbe. Exchanges end as in orv_usb_io: a probe that does not answer, or is
// unplugged, leaves its readings as they were.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Status byte of every valid probe reply; the device object passes it to the search.
#define ORV_USBPROBE_STATUS_OK 0x65

// Consecutive failed pin reads after which recive_watch_USBProbe takes a probe for lost.
#define ORV_USBPROBE_LOST_AFTER 3

// Sets slots 0..n to -1 (without closing what they held), opens up to n probes (VID 0x04D8,
// PID 0x0000) and identifies each: a reply with expected_status and probe number 0..8 sets
// channel_map[number] = slot, any other probe is closed and its slot set to -1. Returns the
// number opened, rejected probes included.
int32_t search_USBProbe(int32_t* handles, int32_t* channel_map, int32_t n, int32_t* in_len,
                        int32_t* out_len, int32_t expected_status);
// Reads the pins of every probe on channels 0..count - 1 (at most 0..7) into
// raw[c * pins + j]; a reply whose status is not 0x65 leaves them. As recive_USBIO, probes are
// read side by side, each until its own deadline. max_pin is not used. Returns 0.
int32_t recive_USBProbe(const int32_t* handles, const int32_t* channel_map, int32_t count,
                        const int32_t* in_len, const int32_t* out_len, int32_t* raw,
                        int32_t max_pin, int32_t pins);
// recive_USBProbe that watches each probe's health in failures[c] (caller's array, probe
// channels 0..8), as recive_watch_USBIO does per channel: a mapped probe with failures[c] >=
// ORV_USBPROBE_LOST_AFTER is lost (nothing sent, its readings untouched); a reply sets 0, a
// missed request adds 1 and keeps the count (at least 1) while it is still on its way, a gone
// probe is lost at once: failures[c] == 0 exactly when the probe was read in that call. A reply
// whose status is not 0x65 leaves the readings as recive_USBProbe does but counts as a reply: the
// probe is there. Returns the number of mapped probes on the channels read (0..count - 1, at most
// 0..7) that are lost.
int32_t recive_watch_USBProbe(const int32_t* handles, const int32_t* channel_map, int32_t count,
                              const int32_t* in_len, const int32_t* out_len, int32_t* raw,
                              int32_t max_pin, int32_t pins, int32_t* failures);
// Opens, one after another, the probes (identity and report lengths as search_USBProbe) that are
// not the device behind any of handles[0..n - 1] (-1 entries ignored) and identifies each as the
// search does with expected_status. The first with probe number `number` stays open: *handle,
// *in_len and *out_len are set and 1 is returned. Every other probe opened here is closed again;
// 0 (outputs untouched) when none is found.
int32_t attach_USBProbe(int32_t number, const int32_t* handles, int32_t n, int32_t expected_status,
                        int32_t* handle, int32_t* in_len, int32_t* out_len);
// values[k] = raw[k] * multiply[k] + addition[k], rounded where round_on[k] is 1, for the pins of
// the mapped channels 0..count - 1 (at most 0..7). max_pin is not used. Returns 0.
int32_t dataCalculation_USBProbe(const int32_t* channel_map, int32_t count, double* values,
                                 const double* multiply, const double* addition,
                                 const int32_t* round_on, const int32_t* round_value,
                                 const int32_t* raw, int32_t max_pin, int32_t pins);
// As close_USBIO and close_All_USBIO.
int32_t close_USBProbe(int32_t handle);
int32_t close_All_USBProbe(int32_t* handles, int32_t count);
// As reply_time_USBIO.
double reply_time_USBProbe(int32_t handle);
// The pipelined read cycle, as pipe_send_USBIO with pin reads.
int32_t pipe_send_USBProbe(const int32_t* handles, const int32_t* channel_map, int32_t count,
                           const int32_t* in_len, const int32_t* out_len, const int32_t* tags,
                           int32_t* results);
// As pipe_wait_USBIO.
int32_t pipe_wait_USBProbe(const int32_t* handles, const int32_t* channel_map, int32_t count,
                           int32_t timeout_us, int32_t drain_us);
// As pipe_take_USBIO: a reply's pin readings go to raw[c x pins + j] for j = 0..pins - 1 when its
// status is ORV_USBPROBE_STATUS_OK; with another status the channel's raw readings stay.
int32_t pipe_take_USBProbe(const int32_t* handles, const int32_t* channel_map, int32_t count,
                           const int32_t* in_len, const int32_t* out_len, int32_t* tags,
                           int32_t* raw, int32_t pins);
// Writes "Ver1.00" and a zero byte (8 bytes; the rest of the buffer stays). Returns 0.
double ov_usbprobe_Version(char* buffer);

#ifdef __cplusplus
}
#endif

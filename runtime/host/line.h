// The caller's line (what the FOSSIL driver was): KESTRA_LINE names it for the
// port the drop file gives (stdio, fd:N, telnet-fd:N, telnetd-fd:N,
// telnet:HOST:PORT, a serial device; unset = /dev/ttyS<port>). Output is buffered here and reaches
// the kernel in large writes. This module owns the line and its buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr std::uint16_t LineCarrier = 0x0080;
constexpr std::uint16_t LineInputWaiting = 0x0100;
constexpr std::uint16_t LineAllSent = 0x4000;

// Opens (or after LineClose takes back) the line for FOSSIL port `port`.
bool LineOpen(std::uint16_t port);
// Releases the line without hanging up: buffered output is sent, the
// descriptor stays open and inheritable for an external program.
void LineClose();
bool LineIsOpen();
// Status word: carrier, input waiting; everything sent only when askAllSent
// (which pushes the buffer and asks the kernel, so it costs a system call).
std::uint16_t LineStatus(bool askAllSent = false);
// Queues one byte / a block; waits (carrier watched) when the buffers are full.
void LineSend(std::uint8_t byte);
void LineSendBlock(const std::uint8_t* bytes, std::size_t count);
// Next received byte, -1 when none is waiting.
int LineReceive();
// Pushes buffered output to the kernel (non-blocking beyond a full queue).
void LineFlush();
void LinePurgeOutput();
void LineBreak(bool on);
// DTR off hangs up every kind of line; afterwards there is no carrier. A
// serial device drops DTR; any other line first sends what the door queued
// (as far as the kernel takes it at once), then ends the connection in order.
void LineSetDtr(bool on);
// Blocks up to ms while output waits for the kernel (or the kernel's queue
// drains), ending early when the kernel can take more or the carrier goes.
// False once the wait is to be given up (see LineLimitWaits, LineSetWaitProc).
bool LineWaitOutput(int ms);
// Runs while a transmit or drain waits on the kernel (a full queue, a peer
// that takes no data), so that the call's supervision goes on; it may end the
// program. It returns false when it could not supervise (the watch is busy
// further up). It never runs inside itself; a wait that no supervision serves
// is given up once the line has taken nothing for 2 s. nullptr: none.
void LineSetWaitProc(bool (*proc)());
// The call is ending: every later transmit or drain wait ends at most ms from
// now (a limit set before is never extended); past it, output that would wait
// is dropped and drains give up. 0 cuts the waits short at once, as a SIGTERM
// or SIGINT during the exit procedure does (WaitsCutShort, exit.h).
void LineLimitWaits(int ms);
// Descriptor to poll for input, -1 when there is none.
int LineInputFd();
// A wait polled LineInputFd: ready when it reported input (or a hang-up).
// Without it the next status reads need not ask the kernel for input.
void LineInputPolled(bool ready);
// The line's descriptor while it is known (open or released), -1 otherwise:
// for telling whether a terminal is the caller's.
int LineDeviceFd();
// True when the line is the door's own standard input/output.
bool LineIsStdio();
// Whether the door's standard input/output is the caller's line (KESTRA_LINE=stdio).
bool LineUsesStdio();
// The open descriptor that KESTRA_LINE's fd:N, telnet-fd:N or telnetd-fd:N names, -1 for every other line.
int LineSettingFd();
// Why the last LineOpen failed, for the sysop: the setting and the cause
// ("KESTRA_LINE=fd:77: descriptor 77 is not open").
const std::string& LineOpenFailure();

// In-memory line for tests, a back-end of its own: open it instead of a real
// line (LineOpen then finds it open); sent bytes collect until taken,
// received bytes are fed in.
void LineOpenTestDouble();
std::string LineTakeSent();
void LineFeedReceived(std::string_view bytes);
void LineSetTestCarrier(bool present);
// A stuck test line holds back what is sent (a peer that takes no data): the
// everything-sent bit stays clear, a drain waits through the clock and runs
// the wait procedure, a purge drops the held bytes, un-sticking delivers them.
void LineSetTestStuck(bool stuck);
// Purge, break and DTR calls made on the test line, as "purge;break on;...".
std::string LineTakeControls();
// Forgets any line (test or real) as if never opened; descriptors the line
// opened itself are closed, inherited ones are given back.
void LineReset();
// Write system calls made on the line so far (for the benchmark).
std::uint64_t LineWriteCalls();

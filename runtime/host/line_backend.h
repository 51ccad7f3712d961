// What the files of the caller's line share; nothing outside runtime/host/line*.cpp
// includes this header.
//
// A line is a back-end behind LineProcs, one file each: line_stdio.cpp,
// line_fd.cpp (a descriptor the door was handed), line_listen.cpp (one caller
// accepted on telnet:HOST:PORT), line_serial.cpp, and line_double.cpp (the
// in-memory line of the tests). Every back-end but the double is a descriptor
// with its own read, write and controls under the buffered calls of
// line_buffered.cpp; line_descriptor.cpp is what those descriptors have in
// common (taking them and giving them back, the kernel's queue, the orderly
// hang-up).
//
// Two stages stand between the door and the back-end, telnet next to the
// back-end and the character set next to the door:
//   out: door bytes -> character set (line_charset.cpp) -> telnet (line_telnet.cpp) -> transmit buffer -> Write
//   in:  Read -> telnet -> character set -> receive buffer of door bytes
// The transmit buffer holds wire bytes, the receive buffer door bytes.
//
// The files call one another downward only, lowest first: line.cpp (the line
// record, the buffers, the waits on the kernel, the Line* calls handed to the
// back-end), the character set, telnet, line_descriptor.cpp, the buffered
// calls of line_buffered.cpp (which run the stages), the back-ends, and
// line_open.cpp, which opens a line on the back-end of its form and forgets it.
//
// A new form of line is its LineForm and row in the settings' form table, a
// back-end file that defines its LineProcs (its Open finds the descriptors,
// its Read and Write move the bytes), its extern below and its case in
// BackendFor (line_open.cpp), which the compiler asks for.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "runtime/host/exit.h"
#include "runtime/host/settings.h"

namespace linebackend {

constexpr std::size_t TxSize = 65536;
constexpr std::size_t RxSize = 16384;
constexpr std::size_t ReadChunk = 4096;
constexpr std::size_t StageSize = 4096;
constexpr int WaitSliceMs = 100;

// A back-end's own part, on its descriptors: what the buffered calls of
// line_buffered.cpp and the transmit buffer of line.cpp do their work with.
struct BackendProcs {
  // Finds the line the setting names (port: the drop file's) and sets
  // L.InFd, L.OutFd and L.OwnFd; false once Fail has said why not.
  bool (*Open)(const LineSettingValue& setting, std::uint16_t port);
  // One read or write that never waits, answering as read(2) and write(2) do.
  ssize_t (*Read)(int fd, std::uint8_t* buffer, std::size_t size);
  ssize_t (*Write)(int fd, const std::uint8_t* bytes, std::size_t count);
  // Bytes the kernel still holds for sending.
  std::size_t (*OutQueue)(int fd);
  // Drops what the kernel has not sent yet.
  void (*PurgeKernel)(int fd);
  void (*Break)(int fd, bool on);
  // DCD: 1 present, 0 absent, -1 when the line has no modem lines.
  int (*ModemCarrier)(int fd);
  // After a hang-up for good: closes the line's descriptors (or puts
  // something harmless in their place).
  void (*CloseForGood)();
  // A modem line: its terminal keeps flow control and speed, and closing it
  // never hangs up the modem.
  bool Modem;
};

// One kind of line: the Line* calls of an open line (SetDtr: of a known
// one). The lines on a descriptor take the buffered calls of line_buffered.cpp
// (BufferedLine below) over their own back-end part; the in-memory double
// has calls of its own and no back-end part.
struct LineProcs {
  std::uint16_t (*Status)(bool askAllSent);
  void (*Send)(std::uint8_t byte);
  void (*SendBlock)(const std::uint8_t* bytes, std::size_t count);
  int (*Receive)();
  void (*Flush)();
  void (*PurgeOutput)();
  void (*SetBreak)(bool on);
  void (*SetDtr)(bool on);
  bool (*WaitOutput)(int ms);
  void (*Close)();
  int (*InputFd)();
  void (*InputPolled)(bool ready);
  BackendProcs Backend;
};

// The back-ends, each defined in its own file.
extern const LineProcs StdioLine;
extern const LineProcs FdLine;
extern const LineProcs ListenLine;
extern const LineProcs SerialLine;
extern const LineProcs DoubleLine;

// How door bytes reach the transmit buffer; ChooseTxPath sets it whenever a
// stage's rules change, so that a send asks one question.
enum class TxPath : std::uint8_t {
  Direct,     // no stage: door bytes are wire bytes
  DoubleIac,  // telnet in binary without translation: only each IAC doubled
  Staged,     // through the character set, telnet, or both
};

struct LineState {
  const LineProcs* Procs = nullptr;
  bool Configured = false;  // descriptors known (stays so across LineClose)
  bool Open = false;
  bool OwnFd = false;  // we opened the descriptor (serial device, accepted socket)
  bool IsSocket = false;
  int InFd = -1;
  int OutFd = -1;

  bool PeerThere = true;  // no end of file, hang-up or write error seen
  bool DtrDown = false;
  bool HungUp = false;  // we hung up a line that cannot be raised again
  bool ModemDcd = true;
  bool ForceRefresh = true;
  long LastRefresh = -1;
  unsigned Calls = 0;

  bool Telnet = false;  // the telnet stage runs
  TxPath Path = TxPath::Direct;
  bool TxGaveUp = false;  // the transmit under way gave a wait up

  std::size_t TxHead = 0, TxTail = 0;
  std::size_t RxHead = 0, RxTail = 0;
  std::uint64_t Writes = 0;
  std::string Failure;  // why the last open failed, for the sysop (kept past ForgetLine)
  std::uint8_t Tx[TxSize];
  std::uint8_t Rx[RxSize];
};
// The line (line.cpp).
extern LineState L;

inline void LoseCarrier() {
  L.PeerThere = false;
  L.TxHead = L.TxTail = 0;
}

// Asked several times for every block sent, so it is kept inline.
[[gnu::always_inline]] inline bool CarrierNow() {
  if (HangupSignalled) [[unlikely]] LoseCarrier();
  return L.Open && L.PeerThere && !L.DtrDown && !L.HungUp && L.ModemDcd;
}

// Received door bytes into the receive buffer; what does not fit is lost.
inline void RxAppend(const std::uint8_t* p, std::size_t n) {
  std::size_t room = RxSize - L.RxTail;
  if (n > room) n = room;
  if (n > 0) std::memcpy(L.Rx + L.RxTail, p, n);
  L.RxTail += n;
}
inline void RxPut(std::uint8_t b) {
  if (L.RxTail < RxSize) L.Rx[L.RxTail++] = b;
}

// Room for need bytes behind the buffered ones, for a caller who is there:
// the sends' short way, before MakeRoom's waits.
[[gnu::always_inline]] inline bool RoomBehind(std::size_t need) {
  return need <= TxSize - L.TxTail && CarrierNow() && !L.TxGaveUp;
}

// One transmit call: once a wait of it is given up, the rest of it is dropped
// without waiting again; a transmit made inside the wait (by the supervision)
// leaves the outer one's state alone.
struct TransmitScope {
  bool Outer = L.TxGaveUp;
  TransmitScope() { L.TxGaveUp = false; }
  ~TransmitScope() { L.TxGaveUp = Outer; }
  TransmitScope(const TransmitScope&) = delete;
  TransmitScope& operator=(const TransmitScope&) = delete;
};

// ---- the buffers and the waits (line.cpp) ----

// Hands the kernel what it takes now; never waits.
void PushOut();
// Queues wire bytes (already through the stages), waiting for room.
void TxAppendWire(const std::uint8_t* p, std::size_t n);
// Makes room for need bytes at the end of the transmit buffer, waiting for
// the kernel when it is full; false when the carrier went meanwhile or the
// wait was given up (the bytes are then dropped).
bool MakeRoom(std::size_t need);
// Blocks until the kernel may take more (or up to ms without output to
// push, or with writable set, until the descriptor reports it is),
// watching the carrier (a hang-up ends the wait) and keeping the call's
// supervision going. False when the wait is to be given up.
bool WaitWritable(int ms, bool writable = false);
// Free room at the end of the receive buffer (made by moving what is unread).
std::size_t RxRoom();
// Notes why the line did not open; false.
bool Fail(const std::string& why);
// A wait's share of the call's supervision and its limits (see line.h).
bool MayWait();
bool SuperviseWait();
bool WaitGoesOn(bool served);
void NoteTaken();
// The call is ending: LineLimitWaits was called, or the exit procedure's waits were cut short.
bool CallEnding();
// A new call on the same line: no limit on its waits yet.
void WaitsForNewCall();
// The waits as never installed nor limited (LineReset).
void ForgetWaits();
// Where the kernel's cut stands in the telnet commands of the wire stream
// (PushOut follows the bytes it hands over), so that a purge never cuts a
// command in two: how many of the queued wire bytes p end the command the
// kernel holds the start of, and that all queued and kernel bytes were dropped.
std::size_t TelnetUnitRest(const std::uint8_t* p, std::size_t n);
void TelnetWireDropped();

// ---- the buffered calls (line_buffered.cpp) ----

// One read of what the kernel holds, through the stages into the receive buffer.
void ReadInput();
// The door as telnet server: its offers, then a wait for the answers (see
// line_buffered.cpp).
void NegotiateTelnet();
// Forgets any line as if never opened (given back, closed where ours).
void ForgetLine();

// The buffered calls of every line on a descriptor.
std::uint16_t BufferedStatus(bool askAllSent);
void BufferedSend(std::uint8_t byte);
void BufferedSendBlock(const std::uint8_t* bytes, std::size_t count);
int BufferedReceive();
void BufferedFlush();
void BufferedPurgeOutput();
void BufferedBreak(bool on);
bool BufferedWaitOutput(int ms);
void BufferedClose();
int BufferedInputFd();
void BufferedInputPolled(bool ready);

// ---- descriptors (line_descriptor.cpp) ----

ssize_t DescriptorRead(int fd, std::uint8_t* buffer, std::size_t size);
// send(2) on a socket (no SIGPIPE, never blocking), else write(2).
ssize_t DescriptorWrite(int fd, const std::uint8_t* bytes, std::size_t count);
ssize_t SocketWrite(int fd, const std::uint8_t* bytes, std::size_t count);
ssize_t PlainWrite(int fd, const std::uint8_t* bytes, std::size_t count);
std::size_t KernelOutQueue(int fd);
void FlushTerminalOutput(int fd);
void NoBreak(int fd, bool on);
int NoModemLines(int fd);
// The hang-up of a line without modem lines (its SetDtr): for good, after
// what the door queued, as far as the kernel takes it now.
void DescriptorHangUp(bool on);
void CloseInFd();
bool IsSocketFd(int fd);
// Seconds after which a TCP caller who answers nothing is gone (0: never asked).
void SetDeadPeerSeconds(int seconds);
// Makes the descriptors ours for a while: non-blocking, terminals raw.
void Acquire();
// Gives the descriptors back as we found them, open and inheritable; at
// once (now) when hanging up.
void Release(bool now = false);
// An orderly end of a socket connection: FIN, then late input dropped.
void EndConnection(int fd);
// Gives back (and closes where ours) the descriptors of a line being forgotten.
void DescriptorForget();

// A line on a descriptor: the buffered calls over the back-end's own part.
// A back-end with modem lines brings its own SetDtr; every other one hangs up for good.
constexpr LineProcs BufferedLine(BackendProcs backend, void (*setDtr)(bool) = DescriptorHangUp) {
  return LineProcs{
      .Status = BufferedStatus,
      .Send = BufferedSend,
      .SendBlock = BufferedSendBlock,
      .Receive = BufferedReceive,
      .Flush = BufferedFlush,
      .PurgeOutput = BufferedPurgeOutput,
      .SetBreak = BufferedBreak,
      .SetDtr = setDtr,
      .WaitOutput = BufferedWaitOutput,
      .Close = BufferedClose,
      .InputFd = BufferedInputFd,
      .InputPolled = BufferedInputPolled,
      .Backend = backend,
  };
}

// ---- the telnet stage (line_telnet.cpp) ----

// Starts the telnet stage: the door as the server that negotiates, or on a
// line whose BBS negotiated; askType: the client may tell its terminal type.
bool TelnetStart(bool negotiates, bool askType);
// The door's offers (character mode, no local echo, binary both ways, the
// terminal type when asked for), the answers still awaited, and the end of
// the wait for them (NegotiateTelnet waits).
void TelnetOffer();
bool TelnetAwaitsAnswers();
void TelnetEndOffer();
void TelnetForget();
// Sets L.Path from the stages' rules: telnet on, binary agreed, translation on.
void ChooseTxPath();
// Wire bytes read: their data goes on through the character set.
void TelnetReceive(const std::uint8_t* raw, std::size_t n);
// Door bytes (translated) to the wire: NVT line ends, each IAC doubled.
void TelnetSend(const std::uint8_t* p, std::size_t n);
// Copies n bytes to out, each IAC twice; out has room for 2n+16 bytes.
// Returns the end of what it wrote.
std::uint8_t* TelnetDoubleIac(const std::uint8_t* p, std::size_t n, std::uint8_t* out);

// ---- the character-set stage (line_charset.cpp) ----

void CharsetStart(bool utf8);
void CharsetForget();
// KESTRA_LINE_CHARSET=auto: UTF-8 when the client's terminal type (null:
// none told) names an emulator that shows it (telnet then chooses the send path).
void CharsetForTerminal(const char* name);
bool CharsetOn();
// Translates door bytes into out (room bytes) while another character fits,
// moving p and n past them; returns the wire bytes written.
std::size_t CharsetEncode(const std::uint8_t*& p, std::size_t& n, std::uint8_t* out, std::size_t room);
// Received bytes into the receive buffer as door bytes.
void CharsetReceive(const std::uint8_t* p, std::size_t n);
// How many of the queued wire bytes p end a character the kernel holds the start of.
std::size_t CharsetUnfinished(const std::uint8_t* p, std::size_t n);

// ---- the in-memory double (line_double.cpp) ----

// Forgets what the double was sent, fed and told.
void DoubleForget();

}  // namespace linebackend

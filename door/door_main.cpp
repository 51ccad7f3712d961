/*
 * Turns the command line into either a printed answer or a running door. The option check comes
 * first and can end the process by itself; otherwise control passes to RunDoor, which starts the
 * runtime, loads the configuration and stays in the profile menu.
 */
#include "door/profile.h"
#include "runtime/util/options.h"

namespace {

// Plain text that nothing ties to the code reading these variables, so a changed default or line
// kind must be edited here by hand.
constexpr char HelpText[] =
    "Usage: kestra [--help | --version]\n"
    "The profile editor door. The BBS starts it in the node's directory while a\n"
    "caller is on line, after writing EXITINFO.BBS. Other arguments are ignored.\n"
    "\n"
    "Environment:\n"
    "  RA=DIR                        the BBS's system directory (where CONFIG.RA is)\n"
    "  KESTRA_LINE=LINE              the caller's line, one of:\n"
    "    stdio                       standard input and output\n"
    "    fd:N                        an inherited connected descriptor, raw bytes\n"
    "    telnet-fd:N                 the same, telnet negotiated by the BBS already\n"
    "    telnetd-fd:N                the same, the door negotiates telnet itself\n"
    "    telnet:HOST:PORT            listen, take one caller (HOST empty: 127.0.0.1)\n"
    "    /dev/..., serial:/dev/...   a serial modem (DCD is the carrier)\n"
    "    (unset)                     /dev/ttyS<n> for the drop file's COM<n+1>\n"
    "  KESTRA_LINE_CHARSET=SET       cp437 (default), utf8, auto (by terminal type)\n"
    "  KESTRA_ACCEPT_TIMEOUT=SECS    wait for a telnet: caller (default 300)\n"
    "  KESTRA_DEAD_PEER_TIMEOUT=SECS a connection silent this long lost its carrier\n"
    "  KESTRA_CONSOLE=auto|none|TTY  where the sysop watches (default auto)\n"
    "  KESTRA_HOME=DIR               the door directory (KESTRA.CFG, KESTRA.ANS);\n"
    "                                default: the directory of the program file\n"
    "  KESTRA_DRIVE_C=DIR            the directory C: (any letter) stands for\n";

// KESTRA_VERSION must expand to a string literal, because the three pieces are joined at compile
// time.
constexpr char VersionText[] = "kestra " KESTRA_VERSION "\n";

}  // namespace

int main(int argc, char** argv) {
  // A BBS may pass anything (a node number): only these two are taken.
  int answered = util::AnswerProgramOptions(argc, argv, HelpText, VersionText);
  // Zero or more is the finished exit status; a negative value means no option was answered and
  // the door should start.
  if (answered >= 0) return answered;
  door::RunDoor(argc, argv);
  // Not reached by way of the menu, which loops until Escape leads through ExitBanner to
  // ExitProgram(0).
  return 0;
}

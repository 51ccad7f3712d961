"""A file whose every test was skipped (a tool or a kernel feature this machine
lacks) ends with exit status 77, which ctest reports as skipped rather than
passed (SKIP_RETURN_CODE in tests/CMakeLists.txt). The reasons are in pytest's
short summary (-rs), which scripts/test.sh gathers after the run."""

SKIPPED_EVERY_TEST = 77


def pytest_sessionfinish(session, exitstatus):
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if reporter is None or exitstatus != 0:
        return
    stats = reporter.stats
    if stats.get("skipped") and not any(stats.get(k) for k in ("passed", "xpassed", "xfailed")):
        session.exitstatus = SKIPPED_EVERY_TEST

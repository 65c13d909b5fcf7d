"""The adapter's MPRIS side: stream and command modes over the session bus."""


def run_stream():
    from .mpris import run_stream as run
    return run()


def run_command(environment):
    from .mpris import run_command as run
    return run(environment)

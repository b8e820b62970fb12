"""The lines of ``verbose``: how a long job goes, on standard error."""

import sys
import time


class ProgressLines:
    """Writes a line of a job's progress to standard error (as it stands when
    the line is written): at each new stage, and while a stage lasts at most
    every ``every`` seconds; the stage "done" always.

    While the searches go a line tells the runs done out of ``runs`` (the
    runs done alone with ``runs`` None, as many runs as the time allows; of a
    single search the generation out of ``generations``), the best least
    squares so far and its run, the seconds since the start and, with a
    ``time_limit``, the seconds left.
    """

    def __init__(self, runs, generations, time_limit=None, every=1.0):
        self.runs = runs
        self.generations = generations
        self.time_limit = time_limit
        self.every = every
        self._stage = None
        self._written_at = 0.0

    def __call__(self, state):
        now = time.monotonic()
        if state["stage"] == self._stage and state["stage"] != "done" and now - self._written_at < self.every:
            return
        self._stage, self._written_at = state["stage"], now
        print(self.line(state), file=sys.stderr, flush=True)

    def line(self, state):
        """The text of the line of ``state``, without its line feed."""
        stage = state["stage"]
        if stage == "answers":
            what = "refining the final equation" + ("s" if self._many() else "")
        else:
            what = ("done: " if stage == "done" else "") + self._runs(state) + self._best(state)
        return f"odesearch: {what}, {state['elapsed']:.1f} s{self._left(state)}"

    def _many(self):
        return self.runs is None or self.runs > 1

    def _runs(self, state):
        if self.runs is None:
            return f"{state['done']} runs" + ("" if state["stage"] == "done" else " done")
        if self.runs > 1:
            return f"{state['done']} of {self.runs} runs" + ("" if state["stage"] == "done" else " done")
        generation = state["generation"]
        return f"generation {0 if generation is None else generation} of {self.generations}"

    def _best(self, state):
        if state["least_squares"] is None:
            return ""
        of_run = f" (run {state['run']})" if self._many() else ""
        return f", best least squares {state['least_squares']:.6g}{of_run}"

    def _left(self, state):
        if self.time_limit is None or state["stage"] == "done":
            return ""
        return f", {max(0.0, self.time_limit - state['elapsed']):.0f} s left"

"""Checks that each C++ sample of the README and of docs/*.md is the text of a program in examples/,
which the build compiles and the tests run, so that no sample drifts from the library.

Usage: samples_test.py SOURCE_FOLDER
"""
import re
import sys
import unittest
from pathlib import Path

SOURCE = Path(sys.argv[1])
SAMPLE = re.compile(r"^```cpp\n(.*?)^```", re.M | re.S)


def lines(text):
    """The lines without their indentation, which a quote may change."""
    return "\n".join(line.strip() for line in text.splitlines())


class SamplesTest(unittest.TestCase):
    def test_each_sample_is_quoted_from_an_example(self):
        programs = [lines(path.read_text()) for path in sorted((SOURCE / "examples").glob("*.cpp"))]
        documents = [SOURCE / "README.md", *sorted((SOURCE / "docs").glob("*.md"))]
        samples = 0
        for document in documents:
            text = document.read_text()
            for sample in SAMPLE.finditer(text):
                samples += 1
                line = text.count("\n", 0, sample.start()) + 1
                with self.subTest(f"{document.relative_to(SOURCE)}:{line}"):
                    quoted = lines(sample.group(1))
                    self.assertTrue(any(f"\n{quoted}\n" in f"\n{program}\n" for program in programs),
                                    "no file of examples/ holds this sample")
        self.assertGreater(samples, 0, "no samples found")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])

"""First steps with zelk_python: import the engine and inspect it."""

import zelk_python
from zelk_python import _native

print(f"zelk_python {zelk_python.__version__}")
print(_native.__doc__)
for cls in (zelk_python.ZelkError, zelk_python.ZelkQueryError, zelk_python.InvalidParamsError):
    print(f"{cls.__module__}.{cls.__name__}: {cls.__doc__}")

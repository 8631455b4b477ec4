"""The package's version: the version of the library and the varnel program it goes with."""

__version__ = "0.1.0"

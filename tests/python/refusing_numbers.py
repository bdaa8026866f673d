"""Numbers whose own conversion raises: the exception (a ValueError, not to
be turned into the TypeError of the module's own conversions) must reach the
caller as it was raised; and a sequence that claims more items than memory
holds."""


class Refusing(ValueError):
    pass


class BadIndex:
    def __index__(self):
        raise Refusing("its own __index__")


class BadFloat:
    def __float__(self):
        raise Refusing("its own __float__")


class Claims:
    """A sequence of 2**62 items, by its own account (none can be read)."""

    def __len__(self):
        return 2**62

    def __getitem__(self, i):
        raise IndexError(i)

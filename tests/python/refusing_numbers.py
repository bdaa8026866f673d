"""Numbers whose own conversion raises: the exception (a ValueError, which
the module's own conversions once turned into TypeError) must reach the
caller as it was raised."""


class Refusing(ValueError):
    pass


class BadIndex:
    def __index__(self):
        raise Refusing("its own __index__")


class BadFloat:
    def __float__(self):
        raise Refusing("its own __float__")

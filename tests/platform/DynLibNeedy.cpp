// A library that needs DynLibFixture: loading it fails where that one cannot be found.
extern "C" int DynLibFixtureAnswer();
extern "C" __attribute__((visibility("default"))) int DynLibNeedyAnswer() {
    return DynLibFixtureAnswer() + 1;
}

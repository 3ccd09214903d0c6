// A library the library-loading tests load by name: one function, one variable.
extern "C" {
__attribute__((visibility("default"))) int DynLibFixtureAnswer() { return 42; }
__attribute__((visibility("default"))) int DynLibFixtureValue = 7;
}

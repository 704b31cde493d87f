// The program that builds the test programs' shared precompiled header (with
// GoogleTest's main, like them); it has no tests.

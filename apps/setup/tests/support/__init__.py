"""Test support of Quenwick Setup: the local servers, the fixture builders, the Wine and UI
drivers and what the tests know of the product and the build.

One package, imported as `support` (`from support.wine import Wine`) from the folder that holds
it, apps/setup/tests: ctest's pytest entries have it on PYTHONPATH (quenwick_add_pytest), pytest
run by hand finds it through the `pythonpath` of the repository's pytest.ini, and the scripts that
drive the tests' tools (scripts/) find it through scripts/source_tree.py.
"""

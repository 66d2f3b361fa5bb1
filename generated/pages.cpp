// The translation-free set: filled in by the execution engine.

// Placeholder so that a subsystem library always has a translation unit.

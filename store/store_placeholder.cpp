// The catalogue store; its parts arrive with their own changes.

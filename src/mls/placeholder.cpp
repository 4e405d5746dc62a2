// Intentionally empty until the first layer lands.

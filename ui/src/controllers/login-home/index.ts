// The login and home screens' controllers.
export * from "./login-home";

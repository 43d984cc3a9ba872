import { mount } from "../mount";
import { PlatformProvider } from "../platform/context";
import { createRealPlatform } from "../platform/real";
import { DetectCardApp } from "./DetectCard";

mount(
  <PlatformProvider platform={createRealPlatform()}>
    <DetectCardApp />
  </PlatformProvider>,
);
